// The image built into the program, as delivered.
#include "image/builtin_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "drives/startup_results.h"
#include "image/builtin_blob.h"
#include "image/image_limits.h"

namespace burnkit {
namespace {

// The container is the payload plus its 32-byte header: 901133 + 32 = 901165.
constexpr std::uint32_t kPayloadLength = 901133;
constexpr std::uint32_t kContainerLength = 901165;

// Copies every byte as it is, zero bytes included.
std::string Text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(BuiltInImage, LaysOutMarkerRegionsAndOptionBlockInOneBlock) {
  const auto blob = BuiltInImageBlob();
  // The whole built-in block must have the layout's size, the same size ImageDataFromBlob demands
  // of any block.
  ASSERT_EQ(blob.size(), kImageBlobSize);
  const ImageData& image = BuiltInImage();
  EXPECT_EQ(Text(blob.first(6)), "[[[-->");
  EXPECT_EQ(image.ContainerRegion.data(), blob.data() + 6) << "the marker sits right in front of the container";
  EXPECT_EQ(image.ContainerRegion.size(), 1048576u);
  EXPECT_EQ(image.RawImageRegion.size(), 2097152u);
  EXPECT_EQ(Text(image.ExpectedTag), "ZOV F/W File  ");
  EXPECT_EQ(image.StoredImageMode, 1);
}

TEST(BuiltInImage, ContainerHeaderHasTheDeliveredValues) {
  const ImageData& image = BuiltInImage();
  const auto header = image.ContainerRegion.first(32);
  EXPECT_EQ(Text(header.first(14)), "ZOV F/W File  ");
  EXPECT_TRUE(ContainerTagMatches(image));

  // The triple is header bytes 14 to 19, right after the 14-byte tag.
  const VersionTriple triple = ContainerTriple(image);
  EXPECT_EQ(triple, (VersionTriple{{0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF}}));
  EXPECT_TRUE(IsValidTriple(triple));

  const std::array<std::uint8_t, 6> carried = {header[20], header[21], header[22], header[23], header[24], header[25]};
  EXPECT_EQ(carried, (std::array<std::uint8_t, 6>{0x00, 0x20, 0x00, 0x00, 0x6B, 0x65}));
  EXPECT_EQ(header[30], 0x56);
  EXPECT_EQ(header[31], 0x66);

  // PayloadLength reads header bytes 26 to 29 as a big-endian number.
  EXPECT_EQ(PayloadLength(image), kPayloadLength);
  EXPECT_EQ(PayloadLength(image) + 32, kContainerLength);
}

TEST(BuiltInImage, ContainerRegionIsZeroBehindTheContainer) {
  const auto region = BuiltInImage().ContainerRegion;
  EXPECT_NE(region[kContainerLength - 1], 0) << "the last payload byte (high entropy, not zero here)";
  // Everything from byte 901165 to the region's end, 147411 bytes, must be zero.
  const auto tail = region.subspan(kContainerLength);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), 0), static_cast<std::ptrdiff_t>(tail.size()));
}

TEST(BuiltInImage, PayloadIsHighEntropy) {
  const auto payload = BuiltInImage().ContainerRegion.subspan(32, kPayloadLength);
  std::array<std::size_t, 256> histogram{};
  std::size_t longestRun = 0;
  std::size_t run = 0;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    ++histogram[payload[i]];
    // A run restarts at 1 whenever a byte differs from the one before it, and the longest run seen
    // is kept.
    run = (i > 0 && payload[i] == payload[i - 1]) ? run + 1 : 1;
    longestRun = std::max(longestRun, run);
  }
  // 901133 / 256 is about 3520 per byte value, so each count may stray by about 352.
  const double expected = static_cast<double>(payload.size()) / 256;
  for (std::size_t value = 0; value < 256; ++value) {
    EXPECT_NEAR(static_cast<double>(histogram[value]), expected, expected * 0.1) << "byte value " << value;
  }
  EXPECT_LT(longestRun, 6u) << "no long runs of one byte value, zero or other";
}

TEST(BuiltInImage, RawRegionHoldsOnlyByte0Of0x20) {
  const auto raw = BuiltInImage().RawImageRegion;
  EXPECT_EQ(raw[0], 0x20);
  // Counts from byte 1 on, so every byte after the first must be zero.
  EXPECT_EQ(std::count(raw.begin() + 1, raw.end(), 0), static_cast<std::ptrdiff_t>(raw.size() - 1));
  const auto triple = RawTripleAt(BuiltInImage(), 0);
  ASSERT_TRUE(triple.has_value()) << "P = 0 puts the triple at raw offsets 1018..1023";
  EXPECT_EQ(*triple, VersionTriple{});
  EXPECT_FALSE(IsValidTriple(*triple));
}

TEST(BuiltInImage, OptionBlockHoldsOptionsRevisionTextAndDescriptor) {
  const ImageData& image = BuiltInImage();
  // Compared byte for byte with the start of the block; the reader calls below check the same
  // bytes through the accessors.
  const std::array<std::uint8_t, 24> expected = {0,   0,   0,   'D', 'K', '7', '3', '0', '1', 'D', 'K', '7',
                                                 '3', 0,   0,   0,   0x00, 0x0D, 0xC0, 0x2D, 0x80, 0x00, 0x51, 0x00};
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.OptionBlock.begin()));
  EXPECT_EQ(OptionByte(image, 0), 0);
  EXPECT_EQ(OptionByte(image, 1), 0);
  EXPECT_EQ(OptionByte(image, 2), 0);
  // Option byte 0 is zero, which ends the option text at once although text bytes follow it.
  EXPECT_EQ(OptionTextOf(image), "");
  EXPECT_EQ(DescriptorRevisionText(image), "DK73");
  EXPECT_EQ(DescriptorStartOffset(image), 0);
  EXPECT_EQ(DescriptorLength(image), kContainerLength) << "the descriptor sends the whole container";
  EXPECT_EQ(DescriptorChunkSize(image), 32768);
}

TEST(BuiltInImage, PassesTheStartUpCheck) {
  std::string message = "untouched";
  EXPECT_TRUE(ValidateBuiltInImage(message));
  // A passing check leaves the message as it was; only a failure writes it.
  EXPECT_EQ(message, "untouched");
  EXPECT_EQ(FindImageLimitBreach(BuiltInImage()), "");
}

TEST(ImageMode, StartsAsStoredAndBecomesContainerModeOnDetection) {
  // The only case of this program that runs the detection.
  StartupResults results = FreshStartupResults();
  // A fresh start-up state holds mode 1; detection moves it to 2 because the built-in container's
  // tag matches, and mode 2 then stays.
  EXPECT_EQ(results.ImageMode, 1);
  DetectImageMode(results);
  EXPECT_EQ(results.ImageMode, 2);
  DetectImageMode(results);
  EXPECT_EQ(results.ImageMode, 2) << "a second detection changes nothing";
}

}  // namespace
}  // namespace burnkit
