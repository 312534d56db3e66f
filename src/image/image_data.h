// Read-only operations over a firmware image: the container region with its
// FirmwareImage, the raw image region, the options, the descriptor and the
// expected container tag. They work on a view, so the same code reads the
// image built into the program and images that tests or the image builder
// put together; none of them reads outside the piece it is asked about.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/records.h"
#include "image/image_layout.h"

namespace burnkit {

struct ImageData {
  std::span<const std::uint8_t> ContainerRegion;
  std::span<const std::uint8_t> RawImageRegion;
  // ImageOptions, the six-character revision text and the ImageDescriptor.
  std::span<const std::uint8_t, kOptionBlockSize> OptionBlock;
  std::uint8_t StoredImageMode;
  std::span<const std::uint8_t, kContainerTagSize> ExpectedTag;
};

// The pieces of a block laid out as the image builder writes it; nothing when
// the block has not exactly the size of that layout.
std::optional<ImageData> ImageDataFromBlob(std::span<const std::uint8_t> blob);

// ContainerRegion bytes 0..13 equal the expected tag, byte for byte and with
// letter case. A container without the tag is treated as no container.
bool ContainerTagMatches(const ImageData& image);

// The mode an image runs in after start-up: the container mode when the tag
// matches, otherwise the mode it was at.
std::uint8_t DetectedImageMode(const ImageData& image, std::uint8_t currentMode);

// FirmwareImage bytes 14..19. A region too short for a header gives an
// all-zero triple, which is never valid.
VersionTriple ContainerTriple(const ImageData& image);

// FirmwareImage bytes 26..29; 0 when the region is too short for a header.
std::uint32_t PayloadLength(const ImageData& image);

// The raw image's triple for the version block at p; nothing when the block
// does not lie inside the raw image region.
std::optional<VersionTriple> RawTripleAt(const ImageData& image, std::uint32_t p);

// The descriptor's revision text: its bytes up to the first zero byte, read
// from bytes 0..3 only. A well-formed descriptor ends the text with the zero at
// byte 4 (the image checks refuse one that does not), so the text is never
// longer than the four characters family, letter and two digits.
std::string DescriptorRevisionText(const ImageData& image);

std::uint16_t DescriptorStartOffset(const ImageData& image);
std::uint32_t DescriptorLength(const ImageData& image);
std::uint16_t DescriptorChunkSize(const ImageData& image);

// ImageOptions byte i (0, 1 or 2); 0 ("not set") for any other i.
std::uint8_t OptionByte(const ImageData& image, std::size_t i);

// The option bytes read as a zero-terminated text from option byte 0. A
// non-zero byte 0 runs on into the revision text and the descriptor, as the
// layout has always done; only whether the text is empty means anything. The
// scan stops at the end of the 24-byte option block: should no zero byte occur
// in it (only in an image the checks refuse), the text is the whole block.
std::string OptionTextOf(const ImageData& image);

}  // namespace burnkit
