/*
 * Reads fields out of an image view without copying any bytes. ImageDataFromBlob cuts a linked
 * block into spans at the layout's fixed offsets, and the other functions read the container
 * header, descriptor and options through those spans. Readers of the container region check its
 * size first and answer zero or false when it is too short. The option block has a fixed size, so
 * its readers need no check.
 */
#include "image/image_data.h"

#include <algorithm>

namespace burnkit {
namespace {

// Shifts each byte in from the right: 0x00 0x01 0x02 0x03 gives 0x00010203. Callers pass two or
// four bytes.
std::uint32_t ReadBigEndian(std::span<const std::uint8_t> field) {
  std::uint32_t value = 0;
  for (const std::uint8_t byte : field) value = value << 8 | byte;
  return value;
}

// The 15 bytes from offset 9 of the option block, behind the three options and six revision
// characters.
std::span<const std::uint8_t, kImageDescriptorSize> Descriptor(const ImageData& image) {
  return image.OptionBlock.subspan<kDescriptorOffset, kImageDescriptorSize>();
}

}  // namespace

std::optional<ImageData> ImageDataFromBlob(std::span<const std::uint8_t> blob) {
  // The exact size guarantees that every fixed-extent first<> below has its bytes; a block one
  // byte short gives nothing.
  if (blob.size() != kImageBlobSize) return std::nullopt;
  return ImageData{
      .ContainerRegion = blob.subspan(kBlobContainerOffset, kContainerRegionSize),
      .RawImageRegion = blob.subspan(kBlobRawOffset, kRawImageRegionSize),
      .OptionBlock = blob.subspan(kBlobOptionBlockOffset).first<kOptionBlockSize>(),
      .StoredImageMode = blob[kBlobStoredModeOffset],
      .ExpectedTag = blob.subspan(kBlobExpectedTagOffset).first<kContainerTagSize>(),
  };
}

bool ContainerTagMatches(const ImageData& image) {
  if (image.ContainerRegion.size() < kContainerTagSize) return false;
  return std::equal(image.ExpectedTag.begin(), image.ExpectedTag.end(), image.ContainerRegion.begin());
}

std::uint8_t DetectedImageMode(const ImageData& image, std::uint8_t currentMode) {
  return ContainerTagMatches(image) ? kContainerImageMode : currentMode;
}

VersionTriple ContainerTriple(const ImageData& image) {
  if (image.ContainerRegion.size() < kContainerHeaderSize) return VersionTriple{};
  return ContainerHeaderTriple(image.ContainerRegion.first<kContainerHeaderSize>());
}

std::uint32_t PayloadLength(const ImageData& image) {
  if (image.ContainerRegion.size() < kContainerHeaderSize) return 0;
  return ReadBigEndian(image.ContainerRegion.subspan(kHeaderPayloadLengthOffset, 4));
}

std::optional<VersionTriple> RawTripleAt(const ImageData& image, std::uint32_t p) {
  return RawTripleAt(image.RawImageRegion, p);
}

std::string DescriptorRevisionText(const ImageData& image) {
  const auto text = Descriptor(image).first<kDescriptorRevisionSize>();
  // A revision with no zero in bytes 0..3, such as "DK73", gives all four characters.
  return std::string(text.begin(), std::find(text.begin(), text.end(), std::uint8_t{0}));
}

std::uint16_t DescriptorStartOffset(const ImageData& image) {
  return static_cast<std::uint16_t>(ReadBigEndian(Descriptor(image).subspan<kDescriptorStartOffset, 2>()));
}

std::uint32_t DescriptorLength(const ImageData& image) {
  return ReadBigEndian(Descriptor(image).subspan<kDescriptorLengthOffset, 4>());
}

std::uint16_t DescriptorChunkSize(const ImageData& image) {
  return static_cast<std::uint16_t>(ReadBigEndian(Descriptor(image).subspan<kDescriptorChunkOffset, 2>()));
}

std::uint8_t OptionByte(const ImageData& image, std::size_t i) {
  // Index 3 or higher gives 0 rather than reading into the revision text.
  return i < kImageOptionsSize ? image.OptionBlock[kOptionsOffset + i] : 0;
}

std::string OptionTextOf(const ImageData& image) {
  // Offset 0 makes this the whole 24-byte block; a zero byte 0 gives the empty text.
  const auto block = image.OptionBlock.subspan<kOptionsOffset>();
  return std::string(block.begin(), std::find(block.begin(), block.end(), std::uint8_t{0}));
}

}  // namespace burnkit
