/*
 * Turns the image builder's command line into a BuildRequest. ParseBuildRequest reads name/value
 * pairs, checks numbers through ParseNumber and the option bytes through ParseOptions, and only
 * then loads the container and raw image files, each bounded by its region size. Arguments that
 * are not given fall back to the delivered container and raw image, a start of 0, a chunk of
 * 32768, and a length equal to the size of what is sent. Every failure leaves a one-line reason in
 * error.
 */
#include "builder_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "delivered_container.h"

namespace burnkit::imagebuilder {
namespace {

// A whole-string unsigned number no larger than limit; decimal or 0x hex.
bool ParseNumber(const std::string& text, std::uint64_t limit, std::uint64_t& value) {
  // strtoull alone would also take signs and leading blanks.
  if (text.empty() || text.front() < '0' || text.front() > '9') return false;
  // Hex needs at least one digit after the prefix. A bare "0x" is parsed as decimal, stops at 'x',
  // and is refused by the end check. "010" is ten, because the base is given explicitly.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  errno = 0;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // errno catches values beyond unsigned long long, and limit catches values beyond the field. For
  // example, "65536" with limit 0xFFFF is refused.
  if (errno != 0 || end != text.c_str() + text.size() || parsed > limit) return false;
  value = parsed;
  return true;
}

// The result holds as many bytes as the file gave, up to limit + 1. A size of limit + 1 means the
// file is too large, and callers check for that.
bool ReadFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open \"" + path + "\"";
    return false;
  }
  // Read one byte more than may fit, so that an oversized file is told apart
  // without reading all of it.
  bytes.assign(limit + 1, 0);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short read sets failbit and eofbit, which is the normal case here. Only badbit counts as a
  // read error.
  if (file.bad()) {
    error = "cannot read \"" + path + "\"";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return true;
}

// Big-endian: the bytes 00 0D C0 0D give 901133. This is called only after the size checks, so the
// four bytes exist.
std::uint32_t HeaderPayloadLength(const std::vector<std::uint8_t>& container) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | container[kHeaderPayloadLengthOffset + i];
  return value;
}

// The checks run in order: region size, header size, tag, then the header length against the file
// length. An empty file fails at the header-size check.
bool LoadContainer(const std::string& path, std::vector<std::uint8_t>& container, std::string& error) {
  if (!ReadFile(path, kContainerRegionSize, container, error)) return false;
  const std::string name = "the container \"" + path + "\"";
  if (container.size() > kContainerRegionSize) {
    error = name + " is larger than its " + std::to_string(kContainerRegionSize) + "-byte region";
    return false;
  }
  if (container.size() < kContainerHeaderSize) {
    error = name + " has " + std::to_string(container.size()) + " bytes, too few for a 32-byte container header";
    return false;
  }
  if (!std::equal(kContainerTag.begin(), kContainerTag.end(), container.begin())) {
    error = name + " does not start with the container tag \"ZOV F/W File  \" (use --container none to build "
                   "an image without a container)";
    return false;
  }
  // Adding in 64 bits keeps a payload length near 2^32 from wrapping around and matching a small
  // file by accident.
  const std::uint64_t total = std::uint64_t{HeaderPayloadLength(container)} + kContainerHeaderSize;
  if (total != container.size()) {
    error = name + " has " + std::to_string(container.size()) + " bytes, but its header gives payload length " +
            std::to_string(HeaderPayloadLength(container)) + ", that is " + std::to_string(total) + " bytes";
    return false;
  }
  return true;
}

// Only the region bounds the raw image. An empty file is accepted.
bool LoadRawImage(const std::string& path, std::vector<std::uint8_t>& raw, std::string& error) {
  if (!ReadFile(path, kRawImageRegionSize, raw, error)) return false;
  if (raw.size() > kRawImageRegionSize) {
    error = "the raw image \"" + path + "\" is larger than its " + std::to_string(kRawImageRegionSize) +
            "-byte region";
    return false;
  }
  return true;
}

// Exactly options.size() fields separated by commas. Field i must be the last one exactly when no
// comma follows it. With three fields, "1,2" fails at the second field and "1,2,3,4" fails at the
// third. On failure, the earlier bytes have already been written.
bool ParseOptions(const std::string& text, std::array<std::uint8_t, kImageOptionsSize>& options) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const std::size_t comma = text.find(',', from);
    const bool last = i + 1 == options.size();
    if (last != (comma == std::string::npos)) return false;
    std::uint64_t value = 0;
    if (!ParseNumber(text.substr(from, last ? std::string::npos : comma - from), 0xFF, value)) return false;
    options[i] = static_cast<std::uint8_t>(value);
    // After the last field, comma is npos and from wraps to 0, but it is never read again.
    from = comma + 1;
  }
  return true;
}

}  // namespace

// A name repeated later overrides the earlier value. Fields of request are written while parsing,
// so a later failure leaves them partly filled.
bool ParseBuildRequest(const std::vector<std::string>& arguments, BuildRequest& request, std::string& error) {
  std::optional<std::string> containerPath;
  std::optional<std::string> rawPath;
  std::optional<std::uint32_t> length;
  std::uint16_t start = 0;
  std::uint16_t chunk = 32768;
  ImageParts& parts = request.Parts;

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    // A name with no value after it fails. The next argument is taken as the value even if it
    // looks like an option.
    if (i + 1 >= arguments.size()) {
      error = "\"" + name + "\" needs a value";
      return false;
    }
    const std::string& value = arguments[++i];
    std::uint64_t number = 0;
    if (name == "--output") {
      request.OutputPath = value;
    } else if (name == "--container") {
      containerPath = value;
    } else if (name == "--raw") {
      rawPath = value;
    } else if (name == "--revision") {
      // An empty revision is allowed. Any other revision must have exactly kDescriptorRevisionSize
      // characters.
      if (value.size() != 0 && value.size() != kDescriptorRevisionSize) {
        error = "the revision \"" + value + "\" must have four characters (family, second letter, two digits)";
        return false;
      }
      if (value.find('\0') != std::string::npos) {
        error = "the revision must not contain a zero byte";
        return false;
      }
      parts.Revision = value;
    } else if (name == "--revision-text") {
      if (value.size() != kLongRevisionTextSize) {
        error = "the revision text \"" + value + "\" must have exactly six characters";
        return false;
      }
      std::copy(value.begin(), value.end(), parts.LongRevisionText.begin());
    } else if (name == "--start") {
      if (!ParseNumber(value, 0xFFFF, number)) {
        error = "the start offset \"" + value + "\" is not a number from 0 to 65535";
        return false;
      }
      start = static_cast<std::uint16_t>(number);
    } else if (name == "--length") {
      if (!ParseNumber(value, 0xFFFFFFFF, number)) {
        error = "the length \"" + value + "\" is not a number from 0 to 4294967295";
        return false;
      }
      length = static_cast<std::uint32_t>(number);
    } else if (name == "--chunk") {
      // Zero is refused separately, because ParseNumber accepts it.
      if (!ParseNumber(value, kMaxChunkSize, number) || number == 0) {
        error = "the chunk size \"" + value + "\" is not a number from 1 to 65535 (a chunk and the zero byte "
                "behind it must fit the 65536-byte transfer buffer)";
        return false;
      }
      chunk = static_cast<std::uint16_t>(number);
    } else if (name == "--options") {
      if (!ParseOptions(value, parts.Options)) {
        error = "the options \"" + value + "\" are not three byte values separated by commas, like 0x00,0x59,0x07";
        return false;
      }
    } else {
      error = "unknown argument \"" + name + "\"";
      return false;
    }
  }
  // This is checked after the loop, so --output may come anywhere on the line.
  if (request.OutputPath.empty()) {
    error = "--output is required";
    return false;
  }

  // Files are loaded only after every argument has been accepted. "none" loads nothing and keeps
  // parts.Container as it was.
  if (!containerPath) {
    parts.Container = DeliveredContainer();
  } else if (*containerPath != "none" && !LoadContainer(*containerPath, parts.Container, error)) {
    return false;
  }
  if (!rawPath) {
    parts.RawImage = DeliveredRawImage();
  } else if (!LoadRawImage(*rawPath, parts.RawImage, error)) {
    return false;
  }

  // The default length depends on the loaded sizes, so it is set only after both files are in.
  parts.StartOffset = start;
  parts.ChunkSize = chunk;
  // By default a download sends the whole container, or the whole raw image
  // when there is no container.
  parts.Length = length.value_or(static_cast<std::uint32_t>(
      !parts.Container.empty() ? parts.Container.size() : parts.RawImage.size()));
  return true;
}

}  // namespace burnkit::imagebuilder
