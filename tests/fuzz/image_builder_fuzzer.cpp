// Fuzzes what the person who builds the program gives the image builder: its
// options and the container and raw image files they name. Every input must
// either give an image that keeps the limits the program relies on, or be
// refused with a message naming what is wrong; never a crash.
//
// The input is a recipe, read byte by byte from the front (missing bytes read
// as 0), so that seeds can be written by hand and mutations stay meaningful:
//
//   container: mode (0 none written, 1 bytes as given, 2 the tag, then the
//              bytes, 3 none written and "--container none" given; 1 and 2
//              give "--container" with the file's path ahead of the
//              arguments below), flags (bit 0: the header's payload length
//              made to fit),
//              length (2 bytes), the bytes, padding (3 bytes, see Padding)
//   raw image: length (2 bytes), the bytes, padding (3 bytes)
//   arguments: count, then per argument a name index and a value: kind (0
//              text: length byte and bytes, 1 the container's path, 2 the
//              raw image's path, 3 "none", 4 a path that does not exist, 5 no
//              value at all, 6 a directory), plus the output path unless the
//              count's high bit says to leave it out
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "builder_options.h"
#include "image/image_blob.h"
#include "image/image_data.h"
#include "image/image_layout.h"
#include "image/image_limits.h"

namespace {

using burnkit::imagebuilder::BuildRequest;

[[noreturn]] void Finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "finding: %s: %s\n", what, detail.c_str());
  std::abort();
}

class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint32_t Number(int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | Byte();
    return value;
  }
  std::vector<std::uint8_t> Bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    AppendBytes(count, bytes);
    return bytes;
  }
  void AppendBytes(std::size_t count, std::vector<std::uint8_t>& bytes) {
    count = std::min(count, size_ - at_);
    bytes.insert(bytes.end(), data_ + at_, data_ + at_ + count);
    at_ += count;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Zero padding behind the given bytes: a code byte and a 16-bit amount. Most
// codes pad by the amount alone; a few pad to near the size of a region, so
// that every size limit can be met exactly and overstepped by one without
// writing megabytes for every input.
std::size_t Padding(Recipe& recipe) {
  const std::uint8_t code = recipe.Byte();
  const std::uint32_t amount = recipe.Number(2);
  if (code < 0xF0) return amount;
  const std::size_t region = (code & 1) != 0 ? burnkit::kContainerRegionSize : burnkit::kRawImageRegionSize;
  return region - 0x8000 + amount;
}

const std::string& Directory() {
  static const std::string directory = [] {
    std::string pattern = "/tmp/burnkit-image-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) Finding("set-up", "no temporary directory");
    return pattern;
  }();
  return directory;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The container file's bytes, into `bytes`; its mode.
std::uint8_t ContainerFile(Recipe& recipe, std::vector<std::uint8_t>& bytes) {
  // Without any "--container" the builder makes the delivered container, a
  // megabyte; most inputs name one, so that the fuzzer spends its time on
  // what varies.
  const std::uint8_t mode = recipe.Byte() % 4;
  const std::uint8_t flags = recipe.Byte();
  bytes.clear();
  if (mode == 2) bytes.assign(burnkit::kContainerTag.begin(), burnkit::kContainerTag.end());
  recipe.AppendBytes(recipe.Number(2), bytes);
  bytes.resize(bytes.size() + Padding(recipe), 0);
  if ((flags & 1) != 0 && bytes.size() >= burnkit::kContainerHeaderSize) {
    const auto payload = static_cast<std::uint32_t>(bytes.size() - burnkit::kContainerHeaderSize);
    for (std::size_t i = 0; i < 4; ++i)
      bytes[burnkit::kHeaderPayloadLengthOffset + i] = static_cast<std::uint8_t>(payload >> (24 - 8 * i));
  }
  return mode;
}

std::vector<std::string> Arguments(Recipe& recipe, std::uint8_t containerMode, const std::string& container,
                                   const std::string& raw, const std::string& output) {
  static const char* const kNames[] = {"--output", "--container", "--raw",     "--revision", "--revision-text",
                                       "--start",  "--length",    "--chunk",   "--options",  "--unknown"};
  const std::uint8_t count = recipe.Byte();
  std::vector<std::string> arguments;
  if ((count & 0x80) == 0) arguments = {"--output", output};
  if (containerMode == 1 || containerMode == 2) arguments.insert(arguments.end(), {"--container", container});
  if (containerMode == 3) arguments.insert(arguments.end(), {"--container", "none"});
  for (int i = 0; i < (count & 0x0F); ++i) {
    arguments.emplace_back(kNames[recipe.Byte() % std::size(kNames)]);
    switch (recipe.Byte() % 7) {
      case 0: {
        const auto text = recipe.Bytes(recipe.Byte());
        arguments.emplace_back(text.begin(), text.end());
        break;
      }
      case 1: arguments.push_back(container); break;
      case 2: arguments.push_back(raw); break;
      case 3: arguments.emplace_back("none"); break;
      case 4: arguments.push_back(Directory() + "/missing"); break;
      case 5: break;  // the name alone
      case 6: arguments.push_back(Directory()); break;
    }
  }
  return arguments;
}

// Reads the last byte of every range a download copies, each region in an
// allocation of its own exact size: a range that passed the limits but lies
// outside its region is caught by the address sanitizer.
void ReadTheCopiedRanges(const burnkit::ImageData& image) {
  // Allocated once: megabytes mapped afresh for every input would cost more
  // than everything else the fuzzer does.
  static std::vector<std::uint8_t> container(image.ContainerRegion.size());
  static std::vector<std::uint8_t> raw(image.RawImageRegion.size());
  if (container.size() != image.ContainerRegion.size() || raw.size() != image.RawImageRegion.size())
    Finding("the regions changed their size", "");
  std::copy(image.ContainerRegion.begin(), image.ContainerRegion.end(), container.begin());
  std::copy(image.RawImageRegion.begin(), image.RawImageRegion.end(), raw.begin());
  volatile std::uint8_t sink = 0;
  auto readEnd = [&](const std::vector<std::uint8_t>& region, std::uint64_t end, std::uint64_t start) {
    if (end > start) sink = sink + region.data()[end - 1];
  };
  const std::uint32_t start = burnkit::DescriptorStartOffset(image);
  const std::uint32_t length = burnkit::DescriptorLength(image);
  const std::uint32_t chunk = burnkit::DescriptorChunkSize(image);
  const std::uint32_t total = burnkit::PayloadLength(image) + burnkit::kContainerHeaderSize;
  readEnd(raw, burnkit::RawChunkLoopEnd(start, length, chunk), start);
  readEnd(raw, burnkit::RawChunkLoopEnd(start, burnkit::kFamilyFLength, chunk), start);
  readEnd(raw, burnkit::RawChunkLoopEnd(0, total, burnkit::kBootChunkSize), 0);
  if (burnkit::DetectedImageMode(image, image.StoredImageMode) == burnkit::kContainerImageMode) {
    readEnd(container, burnkit::ContainerDownloadEnd(start, length), start);
    readEnd(container, burnkit::ContainerDownloadEnd(start, total), start);
    readEnd(container, burnkit::ContainerDownloadEnd(0, total), 0);
  }
  // Reading the texts the program shows stays inside the option block.
  (void)burnkit::DescriptorRevisionText(image);
  (void)burnkit::OptionTextOf(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Recipe recipe(data, size);
  const std::string container = Directory() + "/container.bin";
  const std::string raw = Directory() + "/raw.bin";
  std::remove(container.c_str());
  std::remove(raw.c_str());

  // Reused from input to input: see the request below.
  static std::vector<std::uint8_t> fileBytes;
  const std::uint8_t containerMode = ContainerFile(recipe, fileBytes);
  if (containerMode == 1 || containerMode == 2) WriteFile(container, fileBytes);
  fileBytes.clear();
  recipe.AppendBytes(recipe.Number(2), fileBytes);
  fileBytes.resize(fileBytes.size() + Padding(recipe), 0);
  WriteFile(raw, fileBytes);
  const std::vector<std::string> arguments = Arguments(recipe, containerMode, container, raw, Directory() + "/image.bin");

  // A fresh request each time, but with the buffers of the last one (emptied):
  // the builder reads a file into a buffer the size of its region, and
  // mapping that anew for every input is what would make the fuzzer slow.
  static std::vector<std::uint8_t> containerBuffer, rawBuffer, blob;
  BuildRequest request;
  containerBuffer.clear();
  rawBuffer.clear();
  request.Parts.Container.swap(containerBuffer);
  request.Parts.RawImage.swap(rawBuffer);
  struct GiveBack {
    BuildRequest& request;
    ~GiveBack() {
      containerBuffer.swap(request.Parts.Container);
      rawBuffer.swap(request.Parts.RawImage);
    }
  } giveBack{request};

  std::string error;
  if (!burnkit::imagebuilder::ParseBuildRequest(arguments, request, error)) {
    if (error.empty()) Finding("options refused without a reason", "");
    return 0;
  }
  if (!burnkit::AssembleImageBlob(request.Parts, blob, error)) {
    if (error.empty()) Finding("parts refused without a reason", "");
    return 0;
  }
  const auto image = burnkit::ImageDataFromBlob(blob);
  if (!image) Finding("an assembled block does not read back", std::to_string(blob.size()));
  const std::string breach = burnkit::FindImageLimitBreach(*image);
  std::string message;
  if (burnkit::ValidateImage(*image, message) != breach.empty()) Finding("the two image checks disagree", breach);
  if (breach.empty()) ReadTheCopiedRanges(*image);
  return 0;
}
