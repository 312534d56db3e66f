// The limits an image must keep, checked on images that break exactly one.
#include "image/image_limits.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crafted_image.h"

namespace burnkit {
namespace {

using testing_support::Container;
using testing_support::CraftedImage;
using testing_support::DeliveredLikeParts;

constexpr std::uint32_t kMiB = 1024 * 1024;

struct LimitCase {
  const char* name;
  // changeParts edits the pieces before assembly; changeBlock edits the assembled bytes
  // afterwards, so a header can disagree with the container actually stored.
  std::function<void(ImageParts&)> changeParts;
  std::function<void(CraftedImage&)> changeBlock;
  // Empty: the image keeps every limit; otherwise words the breach must name.
  std::string breach;
  // Prints the case by name; without it gtest would dump the struct's raw bytes.
  friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

class ImageLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(ImageLimits, AreCheckedBeforeAnyCommand) {
  ImageParts parts = DeliveredLikeParts();
  if (GetParam().changeParts) GetParam().changeParts(parts);
  CraftedImage image(parts);
  if (GetParam().changeBlock) GetParam().changeBlock(image);

  const std::string breach = FindImageLimitBreach(image.View());
  std::string message = "untouched";
  // The breach text and ValidateImage must agree: either both pass, or the breach names the case's
  // words and the message becomes the fixed damage text.
  const bool valid = ValidateImage(image.View(), message);
  if (GetParam().breach.empty()) {
    EXPECT_EQ(breach, "");
    EXPECT_TRUE(valid);
    EXPECT_EQ(message, "untouched");
  } else {
    EXPECT_NE(breach.find(GetParam().breach), std::string::npos) << breach;
    EXPECT_FALSE(valid);
    EXPECT_EQ(message, "The built-in firmware image is damaged!\nPlease contact your vendor!");
  }
}

void SetPayloadLength(CraftedImage& image, std::uint32_t length) {
  // Writes the length big-endian into header bytes 26 to 29 of the assembled block, so it no
  // longer matches the container's real size.
  for (int i = 0; i < 4; ++i) image.ContainerByte(26 + i) = static_cast<std::uint8_t>(length >> (24 - 8 * i));
}

// A payload of kMiB − 31 plus its 32-byte header is one byte past the region, and 0xFFFFFFF0 plus
// 32 would wrap to 0x10 in 32 bits, so the check must not wrap.
INSTANTIATE_TEST_SUITE_P(
    CraftedImages, ImageLimits,
    testing::Values(
        LimitCase{"DeliveredLike", {}, {}, ""},
        LimitCase{"ContainerFillsItsRegion",
                  [](ImageParts& p) {
                    // A 32-byte header plus kMiB − 32 payload bytes fill the 1 MiB region exactly,
                    // and the descriptor length sends all of it.
                    p.Container = Container(kMiB - 32);
                    p.Length = kMiB;
                  },
                  {}, ""},
        LimitCase{"PayloadLengthOverrunsTheRegion", {}, [](CraftedImage& i) { SetPayloadLength(i, kMiB - 31); },
                  "does not fit"},
        LimitCase{"PayloadLengthNearTheTopOf32Bits", {}, [](CraftedImage& i) { SetPayloadLength(i, 0xFFFFFFF0u); },
                  "does not fit"},
        LimitCase{"ChunkSizeZero", [](ImageParts& p) { p.ChunkSize = 0; }, {}, "chunk size is 0"},
        LimitCase{"LargestChunkSize", [](ImageParts& p) { p.ChunkSize = 65535; }, {}, ""},
        LimitCase{"RawLoopFillsTheRegion",
                  [](ImageParts& p) {
                    p.Container.clear();
                    // No container, so the raw loop runs: 2 MiB in 32768-byte chunks is 64 whole
                    // chunks ending exactly at the region's end.
                    p.Length = 2 * kMiB;
                  },
                  {}, ""},
        LimitCase{"RawLoopOneChunkTooFar",
                  [](ImageParts& p) {
                    // Start 1 with chunk 1 copies 2 MiB whole chunks, ending at 2 MiB + 1, one
                    // byte past the raw region.
                    p.Container.clear();
                    p.StartOffset = 1;
                    p.Length = 2 * kMiB;
                    p.ChunkSize = 1;
                  },
                  {}, "raw chunk loop"},
        // Whole chunks only are copied: a remainder past the region is never read.
        LimitCase{"RawLoopRemainderIsNotCopied",
                  [](ImageParts& p) {
                    p.Container.clear();
                    // 64 whole chunks still end at 2 MiB; the last 100 bytes form no whole chunk.
                    p.Length = 2 * kMiB + 100;
                  },
                  {}, ""},
        LimitCase{"RawLoopLengthFarBeyond", [](ImageParts& p) { p.Length = 0xFFFFFFFFu; }, {}, "raw chunk loop"},
        LimitCase{"ContainerDownloadOddLengthRoundedPastTheRegion",
                  [](ImageParts& p) {
                    // The odd length is rounded up to kMiB, so the download ends at 1 + kMiB, one
                    // byte past the container region; the next case, from 0, ends exactly at it.
                    p.StartOffset = 1;
                    p.Length = kMiB - 1;
                  },
                  {}, "container download"},
        LimitCase{"ContainerDownloadOddLengthRoundedToTheEnd", [](ImageParts& p) { p.Length = kMiB - 1; }, {}, ""},
        // The same descriptor is harmless when the image is no container: the
        // container region is then never sent.
        LimitCase{"SameDescriptorWithoutContainer",
                  [](ImageParts& p) {
                    p.Container.clear();
                    p.StartOffset = 1;
                    p.Length = kMiB - 1;
                  },
                  {}, ""},
        LimitCase{"ContainerFromStartPastTheRegion",
                  [](ImageParts& p) {
                    p.Container = Container(kMiB - 32);
                    p.StartOffset = 2;
                    // The descriptor's own range, 2 to 102, lies inside the region; the breach is
                    // still expected with a container that fills it.
                    p.Length = 100;
                  },
                  {}, "container download"},
        LimitCase{"StoredModeIsContainerWithoutTag",
                  [](ImageParts& p) {
                    p.Container.clear();
                    // Stored mode 2 alone makes the container download count, even with no tag: 1
                    // + kMiB passes the region's end.
                    p.StoredImageMode = 2;
                    p.StartOffset = 1;
                    p.Length = kMiB;
                  },
                  {}, "container download"},
        LimitCase{"StoredModeZero", [](ImageParts& p) { p.StoredImageMode = 0; }, {}, "stored image mode"},
        LimitCase{"StoredModeThree", [](ImageParts& p) { p.StoredImageMode = 3; }, {}, "stored image mode"},
        LimitCase{"RevisionTextNotEnded", {},
                  [](CraftedImage& i) { i.OptionBlockByte(kDescriptorOffset + kDescriptorRevisionEnd) = 'X'; },
                  "revision text"}),
    [](const testing::TestParamInfo<LimitCase>& named) { return std::string(named.param.name); });

TEST(ImageLimitRanges, RegionsTooSmallForTheirUseAreRefused) {
  const std::array<std::uint8_t, kOptionBlockSize> block = {0, 0, 0, 'D', 'K', '7', '3', '0', '1', 'D', 'K', '7',
                                                            '3', 0, 0, 0, 0,   0,   0,   0x20, 0x80, 0, 0, 0};
  const std::vector<std::uint8_t> container = Container(0);
  const std::vector<std::uint8_t> raw(64, 0);
  const auto tag = std::span<const std::uint8_t, 14>(kContainerTag);

  // 31 bytes are one short of the 32-byte header.
  EXPECT_NE(FindImageLimitBreach(ImageData{{container.data(), 31}, raw, block, 1, tag}).find("header"),
            std::string::npos);
  // A 32-byte download in 32 KiB chunks copies no whole chunk, but family F's
  // fixed length must still fit the raw region, and 64 bytes do not hold it.
  EXPECT_NE(FindImageLimitBreach(ImageData{container, raw, block, 1, tag}).find("family F"), std::string::npos);
}

struct EndCase {
  std::uint32_t start, length, chunk;
  std::uint64_t rawEnd, containerEnd;
};

TEST(ImageLimitRanges, CopiedRangesEndWhereTheSequencesStop) {
  // The raw loop ends at start plus the whole chunks copied; the container download ends at start
  // plus the length rounded up to even. For the delivered length, 901165 / 32768 gives 27 whole
  // chunks, and 901165 rounds up to 901166.
  const EndCase cases[] = {
      {0, 901165, 32768, 27 * 32768, 901166},  // delivered: 27 whole chunks; container made even
      {0, 0x1a0000, 32768, 0x1a0000, 0x1a0000},
      {100, 65536, 65535, 100 + 65535, 100 + 65536},
      {65535, 0xFFFFFFFFu, 1, 65535 + 0xFFFFFFFFull, 65535 + 0x100000000ull},  // no 32-bit wrap
      {7, 1000, 0, 7, 1007},  // chunk 0 copies nothing
  };
  for (const EndCase& c : cases) {
    // Results are 64-bit: start 65535 plus 0xFFFFFFFF rounded up to 0x100000000 is past 32 bits
    // and must not wrap.
    EXPECT_EQ(RawChunkLoopEnd(c.start, c.length, c.chunk), c.rawEnd) << c.start << "/" << c.length << "/" << c.chunk;
    EXPECT_EQ(ContainerDownloadEnd(c.start, c.length), c.containerEnd) << c.start << "/" << c.length;
  }
}

TEST(ImageLimitRanges, DefaultFamilyCountsFewerThan256Chunks) {
  EXPECT_TRUE(FitsEightBitChunkCount(255 * 4096, 4096));
  // 1048575 bytes are 255 whole chunks and a remainder; only whole chunks are counted, so this
  // fits, while 1048576 bytes make 256.
  EXPECT_TRUE(FitsEightBitChunkCount(256 * 4096 - 1, 4096));
  EXPECT_FALSE(FitsEightBitChunkCount(256 * 4096, 4096));
  EXPECT_TRUE(FitsEightBitChunkCount(901165, 32768));
  // Chunk size 0 is refused rather than divided by.
  EXPECT_FALSE(FitsEightBitChunkCount(1000, 0));
}

}  // namespace
}  // namespace burnkit
