/*
 * Builds the linked image block from its parts. It first checks that the container, the raw image
 * and the revision each fit their places, then zero-fills a block of the full layout size and
 * copies each piece to its fixed offset. The descriptor's numbers are written big-endian. On a
 * failed check only the error is set, and the block is left as it was.
 */
#include "image/image_blob.h"

#include <algorithm>

namespace burnkit {
namespace {

// Writes the low width bytes of value, most significant first: value 0x1234 with width 2 gives
// 0x12 at at and 0x34 at at + 1. Bytes above width are dropped, and at + width must lie inside the
// block.
void PutBigEndian(std::vector<std::uint8_t>& blob, std::size_t at, std::uint32_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) {
    blob[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

}  // namespace

bool AssembleImageBlob(const ImageParts& parts, std::vector<std::uint8_t>& blob, std::string& error) {
  // The checks run in this order, and only the first piece that does not fit is reported.
  if (parts.Container.size() > kContainerRegionSize) {
    error = "the container (" + std::to_string(parts.Container.size()) + " bytes) is larger than its " +
            std::to_string(kContainerRegionSize) + "-byte region";
    return false;
  }
  if (parts.RawImage.size() > kRawImageRegionSize) {
    error = "the raw image (" + std::to_string(parts.RawImage.size()) + " bytes) is larger than its " +
            std::to_string(kRawImageRegionSize) + "-byte region";
    return false;
  }
  if (parts.Revision.size() > kDescriptorRevisionSize) {
    error = "the revision \"" + parts.Revision + "\" is longer than four characters";
    return false;
  }

  // Both sizes and zeroes the block, so every byte not copied below reads as 0, including the
  // region tails.
  blob.assign(kImageBlobSize, 0);
  std::copy(kImageMarker.begin(), kImageMarker.end(), blob.begin() + kBlobMarkerOffset);
  std::copy(parts.Container.begin(), parts.Container.end(), blob.begin() + kBlobContainerOffset);
  std::copy(parts.RawImage.begin(), parts.RawImage.end(), blob.begin() + kBlobRawOffset);

  const std::size_t options = kBlobOptionBlockOffset + kOptionsOffset;
  std::copy(parts.Options.begin(), parts.Options.end(), blob.begin() + static_cast<std::ptrdiff_t>(options));
  const std::size_t longRevision = kBlobOptionBlockOffset + kLongRevisionTextOffset;
  std::copy(parts.LongRevisionText.begin(), parts.LongRevisionText.end(),
            blob.begin() + static_cast<std::ptrdiff_t>(longRevision));

  // The revision's unused bytes and byte 4 stay 0: the text ends there.
  const std::size_t descriptor = kBlobOptionBlockOffset + kDescriptorOffset;
  std::copy(parts.Revision.begin(), parts.Revision.end(), blob.begin() + static_cast<std::ptrdiff_t>(descriptor));
  // Start offset goes at descriptor byte 5, length at byte 7 and chunk size at byte 11, where
  // image_data.cpp reads them back.
  PutBigEndian(blob, descriptor + kDescriptorStartOffset, parts.StartOffset, 2);
  PutBigEndian(blob, descriptor + kDescriptorLengthOffset, parts.Length, 4);
  PutBigEndian(blob, descriptor + kDescriptorChunkOffset, parts.ChunkSize, 2);
  std::copy(parts.DescriptorTail.begin(), parts.DescriptorTail.end(),
            blob.begin() + static_cast<std::ptrdiff_t>(descriptor + kDescriptorTailOffset));

  // Not checked here; ValidateImage refuses any mode other than 1 or 2.
  blob[kBlobStoredModeOffset] = parts.StoredImageMode;
  // The expected tag is always the layout's own, so a container whose first 14 bytes carry it is
  // detected as container mode.
  std::copy(kContainerTag.begin(), kContainerTag.end(), blob.begin() + kBlobExpectedTagOffset);
  return true;
}

}  // namespace burnkit
