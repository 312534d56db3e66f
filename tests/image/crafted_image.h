// Images put together by a test, laid out exactly as the built-in one.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/image_blob.h"
#include "image/image_data.h"

namespace burnkit::testing_support {

// A container with the given header values and a payload of the given length.
inline std::vector<std::uint8_t> Container(std::uint32_t payloadLength, std::string tag = "ZOV F/W File  ") {
  std::vector<std::uint8_t> container(kContainerHeaderSize + payloadLength, 0xA5);
  std::memcpy(container.data(), tag.data(), tag.size());
  const std::uint8_t triple[] = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};
  std::memcpy(container.data() + 14, triple, sizeof triple);
  for (int i = 0; i < 4; ++i) container[26 + i] = static_cast<std::uint8_t>(payloadLength >> (24 - 8 * i));
  return container;
}

// The parts of an image like the delivered one, with a small payload.
inline ImageParts DeliveredLikeParts(std::uint32_t payloadLength = 1000) {
  ImageParts parts;
  parts.Container = Container(payloadLength);
  parts.RawImage = {0x20};
  parts.Length = payloadLength + 32;
  parts.ChunkSize = 32768;
  return parts;
}

// Owns the block and hands out the view over it.
class CraftedImage {
 public:
  explicit CraftedImage(const ImageParts& parts) {
    std::string error;
    EXPECT_TRUE(AssembleImageBlob(parts, blob_, error)) << error;
  }
  ImageData View() const { return *ImageDataFromBlob(blob_); }
  std::vector<std::uint8_t>& Blob() { return blob_; }
  std::uint8_t& OptionBlockByte(std::size_t i) { return blob_[kBlobOptionBlockOffset + i]; }
  std::uint8_t& ContainerByte(std::size_t i) { return blob_[kBlobContainerOffset + i]; }

 private:
  std::vector<std::uint8_t> blob_;
};

}  // namespace burnkit::testing_support
