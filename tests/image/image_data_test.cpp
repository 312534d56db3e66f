// Reading images that differ from the delivered one where the readers must
// tell the difference.
#include "image/image_data.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "crafted_image.h"

namespace burnkit {
namespace {

using testing_support::Container;
using testing_support::CraftedImage;
using testing_support::DeliveredLikeParts;

struct TagCase {
  const char* name;
  std::string tag;
  bool matches;
};

class ContainerTagCheck : public testing::TestWithParam<TagCase> {};

TEST_P(ContainerTagCheck, MatchesOnlyTheExactFourteenBytes) {
  ImageParts parts = DeliveredLikeParts();
  // Only the tag differs from the delivered-like image, so any change in the result comes from
  // those 14 bytes.
  parts.Container = Container(1000, GetParam().tag);
  const CraftedImage image(parts);
  EXPECT_EQ(ContainerTagMatches(image.View()), GetParam().matches);
  // Detection turns mode 1 into 2 on an exact tag and otherwise returns the mode it was given.
  EXPECT_EQ(DetectedImageMode(image.View(), 1), GetParam().matches ? 2 : 1);
}

// Tags with a zero byte are built with an explicit length of 14; from a plain literal the string
// would stop at the zero and hold fewer bytes.
INSTANTIATE_TEST_SUITE_P(
    ContainerTags, ContainerTagCheck,
    testing::Values(TagCase{"Delivered", "ZOV F/W File  ", true},
                    TagCase{"FourteenthIsZero", std::string("ZOV F/W File \0", 14), false},
                    TagCase{"FourteenthIsOther", "ZOV F/W File x", false},
                    TagCase{"FirstLettersLowerCase", "zov F/W File  ", false},
                    TagCase{"FirstByteDiffers", "XOV F/W File  ", false},
                    TagCase{"AllZero", std::string(14, '\0'), false}),
    [](const testing::TestParamInfo<TagCase>& named) { return std::string(named.param.name); });

TEST(ImageModeDetection, LeavesAModeWithoutTagAsItWas) {
  ImageParts parts = DeliveredLikeParts();
  // With no container there is no tag, so detection returns either mode unchanged.
  parts.Container.clear();
  const CraftedImage image(parts);
  EXPECT_EQ(DetectedImageMode(image.View(), 1), 1);
  EXPECT_EQ(DetectedImageMode(image.View(), 2), 2);
}

TEST(ImageContainerHeader, TripleAndPayloadLengthComeFromTheHeader) {
  // 0x00012345 goes into header bytes 26 to 29 as 00 01 23 45; changing bytes 14 and 15 shows the
  // triple is read from the header.
  ImageParts parts = DeliveredLikeParts(0x00012345);
  parts.Container[14] = 0x11;
  parts.Container[15] = 0xEE;
  const CraftedImage image(parts);
  EXPECT_EQ(ContainerTriple(image.View()), (VersionTriple{{0x11, 0xEE, 0x04, 0xFB, 0x00, 0xFF}}));
  EXPECT_EQ(PayloadLength(image.View()), 0x00012345u);
}

TEST(ImageContainerHeader, ARegionTooShortForAHeaderGivesNothingToUse) {
  const std::vector<std::uint8_t> shortRegion(20, 0xFF);  // heap bytes: a read past them is caught
  const std::array<std::uint8_t, 24> block{};
  // The fields are container region, raw region, option block, stored mode and expected tag;
  // twenty bytes would hold the tag and the triple, yet the readers below give nothing for a
  // region shorter than the 32-byte header.
  const ImageData image{shortRegion, {}, block, 1, std::span<const std::uint8_t, 14>(kContainerTag)};
  EXPECT_FALSE(IsValidTriple(ContainerTriple(image)));
  EXPECT_EQ(PayloadLength(image), 0u);
  EXPECT_FALSE(ContainerTagMatches(image));
  const ImageData empty{{}, {}, block, 1, std::span<const std::uint8_t, 14>(kContainerTag)};
  EXPECT_FALSE(ContainerTagMatches(empty));
}

TEST(ImageRawRegion, TripleAtPComesFromTheRawRegion) {
  ImageParts parts = DeliveredLikeParts();
  parts.RawImage.assign(0x20000, 0);
  const std::uint8_t triple[] = {0x4C, 0xB3, 0x04, 0xFB, 0x01, 0xFE};
  std::copy(std::begin(triple), std::end(triple), parts.RawImage.begin() + 0x10000 + 1018);
  const CraftedImage image(parts);
  EXPECT_EQ(RawTripleAt(image.View(), 0x10000), (VersionTriple{{0x4C, 0xB3, 0x04, 0xFB, 0x01, 0xFE}}));
  // P = 2 MiB − 1023 puts the triple at 2 MiB − 5 through 2 MiB, one byte past the 2 MiB raw
  // region, so no triple is returned.
  EXPECT_EQ(RawTripleAt(image.View(), 2 * 1024 * 1024 - 1023), std::nullopt);
}

TEST(ImageDescriptorFields, NumbersAreBigEndian) {
  ImageParts parts = DeliveredLikeParts();
  parts.StartOffset = 0x1234;
  // Distinct bytes show the order: read little-endian, 0x01020304 would come back as 0x04030201.
  parts.Length = 0x01020304;
  parts.ChunkSize = 0xABCD;
  const CraftedImage image(parts);
  EXPECT_EQ(DescriptorStartOffset(image.View()), 0x1234);
  EXPECT_EQ(DescriptorLength(image.View()), 0x01020304u);
  EXPECT_EQ(DescriptorChunkSize(image.View()), 0xABCD);
}

TEST(ImageDescriptorFields, RevisionTextEndsAtTheFirstZeroByte) {
  ImageParts parts = DeliveredLikeParts();
  // Each revision, the empty one included, builds a fresh image; text shorter than four bytes ends
  // at the zero byte after it.
  for (const std::string revision : {"DK73", "dk7A", "DK", ""}) {
    parts.Revision = revision;
    const CraftedImage image(parts);
    EXPECT_EQ(DescriptorRevisionText(image.View()), revision) << "as stored, letter case included";
  }
}

TEST(ImageDescriptorFields, RevisionTextNeverRunsIntoTheNumbers) {
  ImageParts parts = DeliveredLikeParts();
  parts.StartOffset = 0x4141;  // "AA", would extend the text if it ran on
  CraftedImage image(parts);
  // Byte 4 of the descriptor is set nonzero as well; the text still stops after four bytes, the
  // longest revision assembly accepts.
  image.OptionBlockByte(kDescriptorOffset + 4) = 'X';
  EXPECT_EQ(DescriptorRevisionText(image.View()), "DK73");
}

struct OptionCase {
  const char* name;
  std::array<std::uint8_t, 3> options;
  std::string text;
};

class ImageOptionBytes : public testing::TestWithParam<OptionCase> {};

TEST_P(ImageOptionBytes, TextRunsFromByte0IntoTheRevisionTextAndDescriptor) {
  ImageParts parts = DeliveredLikeParts();
  parts.Options = GetParam().options;
  const CraftedImage image(parts);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(OptionByte(image.View(), i), GetParam().options[i]);
  EXPECT_EQ(OptionByte(image.View(), 3), 0) << "there is no option byte 3";
  EXPECT_EQ(OptionTextOf(image.View()), GetParam().text);
}

// Byte 0 decides: zero gives empty text whatever follows; otherwise the text runs through bytes 1
// and 2 and on into the following bytes until a zero byte. The expected string is split after \x07
// because a hex escape takes every hex digit after it, and D would join it.
INSTANTIATE_TEST_SUITE_P(
    OptionCases, ImageOptionBytes,
    testing::Values(OptionCase{"NoneSet", {0, 0, 0}, ""},
                    OptionCase{"FinishingVariantAndByte6", {0x00, 0x59, 0x07}, ""},
                    OptionCase{"CodeE", {'E', 0, 0}, "E"},
                    OptionCase{"CodeEThenMore", {'E', 0x59, 0x07}, "E\x59\x07" "DK7301DK73"}),
    [](const testing::TestParamInfo<OptionCase>& named) { return std::string(named.param.name); });

TEST(ImageOptionBytes, TextStopsAtTheEndOfTheBlockWhenNoZeroByteComes) {
  // The block alone on the heap, so that a read past its 24 bytes is caught.
  const std::vector<std::uint8_t> block(kOptionBlockSize, 'A');
  const ImageData image{{}, {}, std::span<const std::uint8_t, kOptionBlockSize>(block.data(), block.size()), 1,
                        std::span<const std::uint8_t, 14>(kContainerTag)};
  // With no zero byte the text takes all 24 bytes and stops there, and the revision text takes its
  // four.
  EXPECT_EQ(OptionTextOf(image), std::string(kOptionBlockSize, 'A'));
  EXPECT_EQ(DescriptorRevisionText(image), "AAAA");
}

TEST(ImageBlob, OnlyABlockOfTheLayoutSizeIsAnImage) {
  // One byte short or one over is refused; only the exact size gives a view.
  EXPECT_FALSE(ImageDataFromBlob(std::vector<std::uint8_t>(kImageBlobSize - 1)).has_value());
  EXPECT_FALSE(ImageDataFromBlob(std::vector<std::uint8_t>(kImageBlobSize + 1)).has_value());
  EXPECT_TRUE(ImageDataFromBlob(std::vector<std::uint8_t>(kImageBlobSize)).has_value());
}

TEST(ImageBlob, AssemblyRefusesPiecesThatDoNotFit) {
  std::vector<std::uint8_t> blob;
  std::string error;
  ImageParts parts = DeliveredLikeParts();
  parts.Container.assign(kContainerRegionSize + 1, 0);
  EXPECT_FALSE(AssembleImageBlob(parts, blob, error));
  EXPECT_NE(error.find("container"), std::string::npos) << error;

  parts = DeliveredLikeParts();
  parts.RawImage.assign(kRawImageRegionSize + 1, 0);
  EXPECT_FALSE(AssembleImageBlob(parts, blob, error));
  EXPECT_NE(error.find("raw image"), std::string::npos) << error;

  parts = DeliveredLikeParts();
  // Five characters are refused where the four of "DK73" pass.
  parts.Revision = "DK730";
  EXPECT_FALSE(AssembleImageBlob(parts, blob, error));
  EXPECT_NE(error.find("revision"), std::string::npos) << error;

  parts = DeliveredLikeParts();
  // Pieces exactly filling their regions must land without touching the bytes around them, the
  // marker's last byte and the option block.
  parts.Container.assign(kContainerRegionSize, 0x11);
  parts.RawImage.assign(kRawImageRegionSize, 0x22);
  ASSERT_TRUE(AssembleImageBlob(parts, blob, error)) << "pieces of exactly the region size fit";
  const ImageData image = *ImageDataFromBlob(blob);
  EXPECT_EQ(image.ContainerRegion.back(), 0x11);
  EXPECT_EQ(image.RawImageRegion.front(), 0x22);
  EXPECT_EQ(image.RawImageRegion.back(), 0x22);
  EXPECT_EQ(blob[kBlobContainerOffset - 1], '>') << "the marker is intact";
  EXPECT_EQ(image.OptionBlock[0], 0) << "the option block is intact";
}

}  // namespace
}  // namespace burnkit
