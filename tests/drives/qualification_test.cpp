// The start-up decisions as tables: the image's revision, the loader
// recognition, the boot path's flash size, the models that need no version
// check, the version decision of both image modes and the download parameters.
#include "drives/qualification.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

#include "image/builtin_image.h"
#include "image/crafted_image.h"

namespace burnkit {
namespace {

// ---- the image's revision -----------------------------------------------------

struct RevisionRow {
  const char* text;
  char family;
  char second;
  std::uint8_t number;
};

std::ostream& operator<<(std::ostream& out, const RevisionRow& row) { return out << '"' << row.text << '"'; }

class ImageRevisionTable : public ::testing::TestWithParam<RevisionRow> {};

TEST_P(ImageRevisionTable, UpperCasesTheLettersAndReadsTwoDigitsWithoutACheck) {
  const RevisionRow& row = GetParam();
  const ImageRevisionType revision = ImageRevisionOf(row.text);
  EXPECT_EQ(revision.FamilyLetter, row.family);
  EXPECT_EQ(revision.SecondLetter, row.second);
  EXPECT_EQ(revision.Number, row.number);
}

INSTANTIATE_TEST_SUITE_P(
    Qualification, ImageRevisionTable,
    ::testing::Values(RevisionRow{"DK73", 'D', 'K', 73}, RevisionRow{"dk73", 'D', 'K', 73},
                      RevisionRow{"dK07", 'D', 'K', 7}, RevisionRow{"BX00", 'B', 'X', 0},
                      RevisionRow{"PQ99", 'P', 'Q', 99},
                      // 'A' is 0x41: (7 * 10) + (0x41 - 0x30) = 87
                      RevisionRow{"DK7A", 'D', 'K', 87},
                      // a three-character text reads the missing digit as a zero byte:
                      // 70 + (0 - 48) = 22
                      RevisionRow{"DK7", 'D', 'K', 22},
                      // nothing at all: (0 - 48) * 10 + (0 - 48) = -528, which is 240 modulo 256
                      RevisionRow{"", 0, 0, 240}, RevisionRow{"d", 'D', 0, 240}));

// ---- the loader ---------------------------------------------------------------

std::array<std::uint8_t, kInquiryDataSize> InquiryWithProduct(const std::string& product) {
  std::array<std::uint8_t, kInquiryDataSize> bytes{};
  std::memcpy(bytes.data() + 8, "ZOV     ", 8);
  std::memcpy(bytes.data() + 16, product.data(), product.size());
  std::memcpy(bytes.data() + 32, "BOOT", 4);
  return bytes;
}

TEST(QualificationBootModeDrive, OnlyTheLoadersOfFamiliesBDLAndPAreRecognised) {
  const auto loader = InquiryWithProduct("DVD SAFE LOADER ");
  const auto normal = InquiryWithProduct("DVD-RW VNL-207  ");
  for (char family = 'A'; family <= 'Z'; ++family) {
    SCOPED_TRACE(std::string("image family ") + family);
    const bool loaderFamily = family == 'B' || family == 'D' || family == 'L' || family == 'P';
    EXPECT_EQ(IsBootModeDrive(loader, family), loaderFamily);
    EXPECT_FALSE(IsBootModeDrive(normal, family)) << "no marker, no loader";
  }
  // The image's family letter reaches here upper-cased; a raw lower-case
  // letter is no family of the table.
  EXPECT_FALSE(IsBootModeDrive(loader, 'd'));
  EXPECT_FALSE(IsBootModeDrive(loader, 0));
  EXPECT_FALSE(IsBootModeDrive(InquiryWithProduct("DVD safe LOADER "), 'D')) << "the marker is compared with case";
}

TEST(QualificationBootFlashSize, OnlyExactly2MiBFits) {
  const std::pair<std::array<std::uint8_t, 4>, bool> rows[] = {
      {{0x00, 0x20, 0x00, 0x00}, true},   // 2 MiB
      {{0x00, 0x10, 0x00, 0x00}, false},  // 1 MiB
      {{0x00, 0x40, 0x00, 0x00}, false},  // 4 MiB
      {{0x00, 0x1F, 0xFF, 0xFF}, false},  // one byte short
      {{0x00, 0x20, 0x00, 0x01}, false},  // one byte over
      {{0x00, 0x00, 0x20, 0x00}, false},  // 2 MiB written little-endian
      {{0x00, 0x00, 0x00, 0x00}, false},
      {{0xFF, 0xFF, 0xFF, 0xFF}, false},
  };
  for (const auto& [record, fits] : rows) {
    SCOPED_TRACE(FlashSize(record));
    EXPECT_EQ(BootFlashSizeFits(record), fits);
  }
}

TEST(QualificationModelTable, HoldsExactlyTheSevenModelsWithLetterCase) {
  for (const char* model : {"KHM-614", "PNV-613", "GWD-207", "GWD-209", "FVQ-211", "KHM-207", "KHM-385"}) {
    EXPECT_TRUE(InModelTable(model)) << model;
  }
  for (const char* model : {"khm-614", "Gwd-209", "KHM-61", "KHM-6140", " KHM-614", "KHM-614 ", "VNL-207", "GWD-208",
                            "PNV-614", ""}) {
    EXPECT_FALSE(InModelTable(model)) << '"' << model << '"';
  }
}

// ---- the version decision -------------------------------------------------------

VersionTriple T(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  return VersionTriple{{a, static_cast<std::uint8_t>(~a), b, static_cast<std::uint8_t>(~b), c,
                        static_cast<std::uint8_t>(~c)}};
}
const VersionTriple kImage = T(0x4C, 0x04, 0x00);     // the delivered container's
const VersionTriple kOlder = T(0x4C, 0x03, 0x00);     // valid, another version
const VersionTriple kSameButBroken = [] {              // kImage's version bytes, one complement wrong
  VersionTriple t = kImage;
  t.Bytes[5] = 0xFE;
  return t;
}();
const VersionTriple kZeros{};                          // zero-filled memory
const VersionTriple kErased{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
const VersionTriple kRaw = T(0x4C, 0x05, 0x01);        // the raw image's, valid

struct DecisionRow {
  const char* name;
  std::uint8_t mode;
  std::optional<VersionTriple> drive;
  std::optional<VersionTriple> raw;
  VersionTriple container;
  VersionOutcome outcome;
  VersionTriple writeBack;  // checked with QualifiesWriteBack only
};

std::ostream& operator<<(std::ostream& out, const DecisionRow& row) { return out << row.name; }

class VersionDecisionTable : public ::testing::TestWithParam<DecisionRow> {};

TEST_P(VersionDecisionTable, DecidesAsTheModesTableSays) {
  const DecisionRow& row = GetParam();
  const VersionDecision d = DecideVersion(VersionInputs{row.mode, row.drive, row.raw, row.container});
  EXPECT_EQ(d.Outcome, row.outcome);
  if (row.outcome == VersionOutcome::QualifiesWriteBack) {
    EXPECT_EQ(d.WriteBack, row.writeBack);
  }
}

using enum VersionOutcome;

INSTANTIATE_TEST_SUITE_P(
    Qualification, VersionDecisionTable,
    ::testing::Values(
        // Raw image mode: the drive's triple against the raw image's at its version block.
        DecisionRow{"Mode1_DValid_RValidMatching", 1, kImage, kImage, kZeros, Qualifies, {}},
        DecisionRow{"Mode1_DValid_RValidOther", 1, kOlder, kImage, kZeros, DoesNotQualify, {}},
        DecisionRow{"Mode1_DValid_RZeros", 1, kImage, kZeros, kZeros, Qualifies, {}},
        DecisionRow{"Mode1_DValid_RErased", 1, kImage, kErased, kZeros, Qualifies, {}},
        DecisionRow{"Mode1_DValid_RBrokenComplement", 1, kOlder, kSameButBroken, kZeros, Qualifies, {}},
        DecisionRow{"Mode1_DZeros_RValid", 1, kZeros, kRaw, kZeros, QualifiesWriteBack, kRaw},
        DecisionRow{"Mode1_DBrokenComplement_RValid", 1, kSameButBroken, kImage, kZeros, QualifiesWriteBack, kImage},
        DecisionRow{"Mode1_DErased_RZeros", 1, kErased, kZeros, kZeros, Qualifies, {}},
        // The container's triple plays no part in mode 1.
        DecisionRow{"Mode1_ContainerIgnored", 1, kOlder, kOlder, kImage, Qualifies, {}},
        // Container mode: the drive's triple against the container's.
        DecisionRow{"Mode2_DValid_CMatching_RAny", 2, kImage, kZeros, kImage, Qualifies, {}},
        DecisionRow{"Mode2_DValid_CMatching_ROther", 2, kImage, kOlder, kImage, Qualifies, {}},
        DecisionRow{"Mode2_DValid_COther_RAny", 2, kOlder, kZeros, kImage, DoesNotQualify, {}},
        DecisionRow{"Mode2_DValid_COther_RMatchingD", 2, kOlder, kOlder, kImage, DoesNotQualify, {}},
        DecisionRow{"Mode2_DInvalid_RValid", 2, kZeros, kRaw, kImage, QualifiesWriteBack, kRaw},
        DecisionRow{"Mode2_DInvalid_RInvalid", 2, kErased, kZeros, kImage, Qualifies, {}},
        // A valid drive triple is overwritten when the container's is not valid.
        DecisionRow{"Mode2_DValid_CInvalid_RValid", 2, kOlder, kRaw, kZeros, QualifiesWriteBack, kRaw},
        DecisionRow{"Mode2_DValid_CInvalid_RInvalid", 2, kOlder, kErased, kSameButBroken, Qualifies, {}},
        // Bytes the drive did not give, or a version block outside the raw image:
        // no decision, whatever the other triples say.
        DecisionRow{"Mode1_NoDrivePage", 1, std::nullopt, kRaw, kZeros, NoVersionBytes, {}},
        DecisionRow{"Mode1_NoDrivePage_RInvalid", 1, std::nullopt, kZeros, kZeros, NoVersionBytes, {}},
        DecisionRow{"Mode1_VersionBlockOutside", 1, kImage, std::nullopt, kZeros, NoVersionBytes, {}},
        DecisionRow{"Mode1_VersionBlockOutside_DInvalid", 1, kZeros, std::nullopt, kZeros, NoVersionBytes, {}},
        DecisionRow{"Mode2_NoDrivePage", 2, std::nullopt, kRaw, kImage, NoVersionBytes, {}},
        DecisionRow{"Mode2_VersionBlockOutside_DMatchingC", 2, kImage, std::nullopt, kImage, NoVersionBytes, {}},
        DecisionRow{"Mode2_VersionBlockOutside_DInvalid", 2, kZeros, std::nullopt, kImage, NoVersionBytes, {}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the drive's triple ---------------------------------------------------------

TEST(QualificationDriveTriple, OnlyFromAPageTheDriveGaveWholeUpToItsTriple) {
  std::array<std::uint8_t, kSettingsPageSize> page{};
  page.fill(0x11);
  const VersionTriple stored = T(0x4C, 0x04, 0x00);
  std::memcpy(page.data() + 122, stored.Bytes.data(), 6);
  const ConstSettingsPage view(page);
  // The bytes the drive gave: a failed read gave none; a page length below
  // 128 cannot give more than its length; a short answer gives less.
  struct Row {
    std::uint32_t given;
    bool hasTriple;
  };
  const Row rows[] = {{128, true},  {200, true}, {65535, true}, {127, false},
                      {122, false}, {100, false}, {0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE("given " + std::to_string(row.given));
    const std::optional<VersionTriple> triple = DriveTripleOf(row.given, view);
    ASSERT_EQ(triple.has_value(), row.hasTriple);
    if (triple) {
      EXPECT_EQ(*triple, stored);
    }
  }
}

// ---- the download parameters ----------------------------------------------------

TEST(QualificationDownloadParameters, NormalPathTakesTheDescriptorBootPathTheWholeContainer) {
  testing_support::CraftedImage delivered(testing_support::DeliveredLikeParts(1000));
  EXPECT_EQ(NormalPathParameters(delivered.View()), (DownloadParametersType{0, 1032, 32768, 0}));
  EXPECT_EQ(BootPathParameters(delivered.View()), (DownloadParametersType{0, 1032, 32768, 1000}));

  // A descriptor that differs from the container in every value: the boot path
  // keeps to the container, the normal path to the descriptor.
  ImageParts parts = testing_support::DeliveredLikeParts(5000);
  parts.StartOffset = 512;
  parts.Length = 4096;
  parts.ChunkSize = 1024;
  testing_support::CraftedImage other(parts);
  EXPECT_EQ(NormalPathParameters(other.View()), (DownloadParametersType{512, 4096, 1024, 0}));
  EXPECT_EQ(BootPathParameters(other.View()), (DownloadParametersType{0, 5032, 32768, 5000}));
}

TEST(QualificationDownloadParameters, TheBuiltInImageGivesTheSameValuesOnBothPaths) {
  SetBuiltInImageForTesting(nullptr);
  EXPECT_EQ(NormalPathParameters(BuiltInImage()), (DownloadParametersType{0, 901165, 32768, 0}));
  EXPECT_EQ(BootPathParameters(BuiltInImage()), (DownloadParametersType{0, 901165, 32768, 901133}));
}

}  // namespace
}  // namespace burnkit
