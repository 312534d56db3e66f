// Copying image chunks into the transfer buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "scsi/request.h"

namespace burnkit {
namespace {

// Each test starts from a region whose byte i holds (i + 1) mod 256 and a transfer buffer filled
// with 0xEE, so copied bytes, the zero terminator and bytes left alone can all be told apart.
class ImageChunkCopy : public testing::Test {
 protected:
  void SetUp() override {
    std::iota(region.begin(), region.end(), std::uint8_t{1});
    std::fill(std::begin(TransferBuffer), std::end(TransferBuffer), std::uint8_t{0xEE});
  }
  // True only if no byte still differs from the 0xEE fill of SetUp, so a refused copy that wrote
  // even one byte fails the check.
  bool BufferUntouched() const {
    return std::all_of(std::begin(TransferBuffer), std::end(TransferBuffer), [](std::uint8_t b) { return b == 0xEE; });
  }
  // Exactly the region on the heap, so that a read past it is caught.
  std::vector<std::uint8_t> region = std::vector<std::uint8_t>(100000);
};

TEST_F(ImageChunkCopy, CopiesTheRangeToByte0AndEndsItWithAZero) {
  ASSERT_TRUE(CopyChunk(region, 1000, 300));
  EXPECT_TRUE(std::equal(region.begin() + 1000, region.begin() + 1300, TransferBuffer));
  EXPECT_EQ(TransferBuffer[300], 0);
  EXPECT_EQ(TransferBuffer[301], 0xEE) << "nothing behind the zero byte changes";
}

TEST_F(ImageChunkCopy, TheLastBytesOfTheRegionCanBeCopied) {
  // The offset 83570 plus 16430 bytes ends exactly at 100000, the region's size, so this is the
  // last range that must still be accepted.
  ASSERT_TRUE(CopyChunk(region, 100000 - 16430, 16430));
  EXPECT_EQ(TransferBuffer[16429], region.back());
  EXPECT_EQ(TransferBuffer[16430], 0);
}

// 65535 data bytes plus the zero at index 65535 take 65536 buffer bytes; one more data byte, as in
// the refusal test, leaves no room for the zero.
TEST_F(ImageChunkCopy, TheLargestChunkFillsTheBufferWithItsZero) {
  ASSERT_TRUE(CopyChunk(region, 0, 65535));
  EXPECT_EQ(TransferBuffer[65534], region[65534]);
  EXPECT_EQ(TransferBuffer[65535], 0);
}

TEST_F(ImageChunkCopy, RefusesRangesOutsideTheRegionAndLeavesTheBufferAlone) {
  EXPECT_FALSE(CopyChunk(region, 100000 - 16429, 16430)) << "one byte past the end";
  EXPECT_FALSE(CopyChunk(region, 100001, 0)) << "an offset past the end";
  // With the offset and length summed in 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and look inside
  // the region.
  EXPECT_FALSE(CopyChunk(region, 0xFFFFFFFFu, 2)) << "an offset that would wrap";
  EXPECT_FALSE(CopyChunk(region, 0, 65536)) << "no room for the zero byte";
  EXPECT_FALSE(CopyChunk({}, 0, 1)) << "an empty region";
  EXPECT_TRUE(BufferUntouched());
}

}  // namespace
}  // namespace burnkit
