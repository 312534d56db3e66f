// Laying out the pieces of a firmware image as one block, the way the program
// links it in. The image builder writes such a block at build time; tests use
// the same layout to put together images of their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image/image_layout.h"

namespace burnkit {

struct ImageParts {
  // Placed from offset 0 of the container region; the rest of it stays 0.
  std::vector<std::uint8_t> Container;
  // Placed from offset 0 of the raw image region; the rest of it stays 0.
  std::vector<std::uint8_t> RawImage;
  std::array<std::uint8_t, kImageOptionsSize> Options{};
  // Six characters, no terminator; nothing reads them but the option text.
  std::array<std::uint8_t, kLongRevisionTextSize> LongRevisionText{'D', 'K', '7', '3', '0', '1'};
  // At most four characters; the descriptor ends them with a zero byte.
  std::string Revision = "DK73";
  std::uint16_t StartOffset = 0;
  std::uint32_t Length = 0;
  std::uint16_t ChunkSize = 0;
  std::array<std::uint8_t, kDescriptorTailSize> DescriptorTail{0x51, 0x00};
  std::uint8_t StoredImageMode = kRawImageMode;
};

// The block for these parts. False, with the reason, when a piece does not fit
// its place (a container over 1 MiB, a raw image over 2 MiB, a revision over
// four characters); the limits of a whole image are image_limits.h's business.
bool AssembleImageBlob(const ImageParts& parts, std::vector<std::uint8_t>& blob, std::string& error);

}  // namespace burnkit
