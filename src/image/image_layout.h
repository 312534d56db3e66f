// The layout of the built-in firmware data: the sizes of its pieces, where the
// fields sit inside them, and the order in which the image builder lays the
// pieces out in one contiguous block that the program links in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "records/records.h"

namespace burnkit {

inline constexpr std::size_t kMarkerSize = 6;
inline constexpr std::array<std::uint8_t, kMarkerSize> kImageMarker = {'[', '[', '[', '-', '-', '>'};

// The container region holds the FirmwareImage from its offset 0; the rest is 0.
inline constexpr std::size_t kContainerRegionSize = 1024 * 1024;
// A byte-for-byte picture of a drive's 2 MiB flash: byte x goes to address x.
inline constexpr std::size_t kRawImageRegionSize = 2 * 1024 * 1024;

// FirmwareImage header (multi-byte numbers big-endian); its size and where it
// keeps the image's version triple are in records/records.h.
inline constexpr std::size_t kContainerTagSize = 14;
inline constexpr std::array<std::uint8_t, kContainerTagSize> kContainerTag = {
    'Z', 'O', 'V', ' ', 'F', '/', 'W', ' ', 'F', 'i', 'l', 'e', ' ', ' '};
inline constexpr std::size_t kHeaderPayloadLengthOffset = 26;

// The option block: ImageOptions, the six-character revision text and the
// ImageDescriptor, in this order and without gaps, because the option text
// runs on from the options into the bytes behind them.
inline constexpr std::size_t kImageOptionsSize = 3;
inline constexpr std::size_t kLongRevisionTextSize = 6;
inline constexpr std::size_t kImageDescriptorSize = 15;
inline constexpr std::size_t kOptionBlockSize = kImageOptionsSize + kLongRevisionTextSize + kImageDescriptorSize;
inline constexpr std::size_t kOptionsOffset = 0;
inline constexpr std::size_t kLongRevisionTextOffset = kOptionsOffset + kImageOptionsSize;
inline constexpr std::size_t kDescriptorOffset = kLongRevisionTextOffset + kLongRevisionTextSize;
static_assert(kOptionBlockSize == 24);

// ImageDescriptor fields, relative to the descriptor.
inline constexpr std::size_t kDescriptorRevisionSize = 4;
inline constexpr std::size_t kDescriptorRevisionEnd = 4;  // the zero byte that ends the revision text
inline constexpr std::size_t kDescriptorStartOffset = 5;  // 16-bit
inline constexpr std::size_t kDescriptorLengthOffset = 7;  // 32-bit
inline constexpr std::size_t kDescriptorChunkOffset = 11;  // 16-bit
inline constexpr std::size_t kDescriptorTailOffset = 13;  // two bytes carried, never read
inline constexpr std::size_t kDescriptorTailSize = 2;

// ImageMode values.
inline constexpr std::uint8_t kRawImageMode = 1;
inline constexpr std::uint8_t kContainerImageMode = 2;

// The block the image builder writes and the program links in.
inline constexpr std::size_t kBlobMarkerOffset = 0;
inline constexpr std::size_t kBlobContainerOffset = kBlobMarkerOffset + kMarkerSize;
inline constexpr std::size_t kBlobRawOffset = kBlobContainerOffset + kContainerRegionSize;
inline constexpr std::size_t kBlobOptionBlockOffset = kBlobRawOffset + kRawImageRegionSize;
inline constexpr std::size_t kBlobStoredModeOffset = kBlobOptionBlockOffset + kOptionBlockSize;
inline constexpr std::size_t kBlobExpectedTagOffset = kBlobStoredModeOffset + 1;
inline constexpr std::size_t kImageBlobSize = kBlobExpectedTagOffset + kContainerTagSize;

// Where a download may copy from: what the drive's transfer buffer and the
// 16-bit length field of a write command can carry, with the zero byte that
// the chunk copy writes behind every chunk.
inline constexpr std::uint32_t kMaxChunkSize = 65535;

// Family F always downloads this many raw bytes, whatever the descriptor says.
inline constexpr std::uint32_t kFamilyFLength = 0x1a0000;
// The boot path sends the container in chunks of this size.
inline constexpr std::uint32_t kBootChunkSize = 32768;

}  // namespace burnkit
