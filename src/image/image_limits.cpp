#include "image/image_limits.h"

namespace burnkit {
namespace {

std::string Number(std::uint64_t value) { return std::to_string(value); }

// Empty when a copied range ends inside its region; otherwise says which.
std::string RangeBreach(const std::string& what, std::uint64_t end, std::size_t regionSize, const char* region) {
  if (end <= regionSize) return {};
  return what + " ends at offset " + Number(end) + ", beyond the end of the " + Number(regionSize) + "-byte " + region;
}

}  // namespace

std::string DownloadParametersText(std::uint32_t start, std::uint32_t length, std::uint32_t chunk) {
  return "(start " + Number(start) + ", length " + Number(length) + ", chunk size " + Number(chunk) + ")";
}

std::uint64_t RawChunkLoopEnd(std::uint32_t start, std::uint32_t length, std::uint32_t chunk) {
  if (chunk == 0) return start;
  return std::uint64_t{start} + std::uint64_t{length / chunk} * chunk;
}

std::uint64_t ContainerDownloadEnd(std::uint32_t start, std::uint32_t length) {
  return std::uint64_t{start} + length + (length & 1u);
}

bool FitsEightBitChunkCount(std::uint32_t length, std::uint32_t chunk) {
  return chunk != 0 && length / chunk < 256;
}

std::string FindImageLimitBreach(const ImageData& image) {
  if (image.StoredImageMode != kRawImageMode && image.StoredImageMode != kContainerImageMode) {
    return "the stored image mode is " + Number(image.StoredImageMode) + "; only 1 (raw) and 2 (container) exist";
  }
  const std::size_t containerSize = image.ContainerRegion.size();
  const std::size_t rawSize = image.RawImageRegion.size();
  if (containerSize < kContainerHeaderSize) {
    return "the container region (" + Number(containerSize) + " bytes) cannot hold a container header";
  }
  const std::uint64_t containerLength = std::uint64_t{PayloadLength(image)} + kContainerHeaderSize;
  if (containerLength > containerSize) {
    return "the container (payload length " + Number(PayloadLength(image)) + " + 32 header bytes) does not fit its " +
           Number(containerSize) + "-byte region";
  }
  if (image.OptionBlock[kDescriptorOffset + kDescriptorRevisionEnd] != 0) {
    return "the descriptor's revision text is not ended by a zero byte at descriptor byte 4";
  }
  const std::uint32_t start = DescriptorStartOffset(image);
  const std::uint32_t length = DescriptorLength(image);
  const std::uint32_t chunk = DescriptorChunkSize(image);
  if (chunk == 0) return "the chunk size is 0; it must be 1 to " + Number(kMaxChunkSize);

  const auto total = static_cast<std::uint32_t>(containerLength);

  // Every raw chunk loop but family F's sends the descriptor's length; family F
  // always sends 0x1a0000 bytes; the boot path sends the container's length in
  // 32 KiB chunks from 0, from the raw region when the image is not a container.
  std::string breach =
      RangeBreach("the raw chunk loop " + DownloadParametersText(start, length, chunk), RawChunkLoopEnd(start, length, chunk),
                  rawSize, "raw image region");
  if (breach.empty()) {
    breach = RangeBreach("family F's raw chunk loop " + DownloadParametersText(start, kFamilyFLength, chunk),
                         RawChunkLoopEnd(start, kFamilyFLength, chunk), rawSize, "raw image region");
  }
  if (breach.empty()) {
    breach = RangeBreach("the boot path's raw chunk loop " + DownloadParametersText(0, total, kBootChunkSize),
                         RawChunkLoopEnd(0, total, kBootChunkSize), rawSize, "raw image region");
  }
  // Run as a container, family D sends the container region from start: with
  // the descriptor's length on the normal path, with the container's own
  // length on the boot path and when the length is restored after a download.
  if (breach.empty() && DetectedImageMode(image, image.StoredImageMode) == kContainerImageMode) {
    breach = RangeBreach("the container download " + DownloadParametersText(start, length, chunk),
                         ContainerDownloadEnd(start, length), containerSize, "container region");
    if (breach.empty()) {
      breach = RangeBreach("the container download " + DownloadParametersText(start, total, chunk),
                           ContainerDownloadEnd(start, total), containerSize, "container region");
    }
    if (breach.empty()) {
      breach = RangeBreach("the boot path's container download " + DownloadParametersText(0, total, kBootChunkSize),
                           ContainerDownloadEnd(0, total), containerSize, "container region");
    }
  }
  return breach;
}

bool ValidateImage(const ImageData& image, std::string& message) {
  if (FindImageLimitBreach(image).empty()) return true;
  message = kDamagedImageMessage;
  return false;
}

}  // namespace burnkit
