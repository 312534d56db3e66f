/*
 * Checks the byte-level readers of the drive records against hand-built buffers: the inquiry data
 * gives the list line, the boot marker and the drive revision, the identification and drive info
 * records give fixed-offset fields, and the version-triple helpers judge triples and read them
 * with bounds checks. Each fixture fills the bytes it does not set with a non-zero value, so a
 * wrong offset or a missing stop shows up as extra characters or a changed number. Text fields are
 * written without a terminating zero, so the readers must stop at their field's end or at a zero
 * byte.
 */
#include "records/records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace burnkit {
namespace {

// The array starts uninitialised, and fill then sets every byte, so no byte of the result is left
// undefined.
template <std::size_t N>
std::array<std::uint8_t, N> Filled(std::uint8_t value) {
  std::array<std::uint8_t, N> bytes;
  bytes.fill(value);
  return bytes;
}

// This copies the text without its terminating zero and does no bounds check. The caller must keep
// at + text.size() within N.
template <std::size_t N>
void Put(std::array<std::uint8_t, N>& bytes, std::size_t at, const std::string& text) {
  std::memcpy(bytes.data() + at, text.data(), text.size());
}

// With the 8-, 16- and 4-character texts used here, the vendor is bytes 8..15, the product is
// bytes 16..31 and the revision is bytes 32..35.
std::array<std::uint8_t, kInquiryDataSize> Inquiry(const std::string& vendor, const std::string& product,
                                                   const std::string& revision) {
  auto bytes = Filled<kInquiryDataSize>(0x7F);  // bytes 0..7 must never reach the line
  Put(bytes, 8, vendor);
  Put(bytes, 16, product);
  Put(bytes, 32, revision);
  return bytes;
}

TEST(RecordListLine, IsVendorProductAndRevisionText) {
  const auto inquiry = Inquiry("ZOV     ", "DVD-RW VNL-103  ", "DK73");
  EXPECT_EQ(ListLine(inquiry), "ZOV     DVD-RW VNL-103  DK73");
}

TEST(RecordListLine, EndsAtTheFirstZeroByte) {
  auto inquiry = Inquiry("ZOV     ", "DVD-RW VNL-103  ", "DK73");
  inquiry[8] = 0;
  EXPECT_EQ(ListLine(inquiry), "") << "a vendor that begins with a zero byte gives an empty line";
  inquiry = Inquiry("ZOV     ", "DVD-RW VNL-103  ", "DK73");
  // Byte 19 is the fourth product byte. The line keeps the whole vendor plus "DVD", so the line
  // runs across field boundaries and stops only at the first zero.
  inquiry[19] = 0;
  EXPECT_EQ(ListLine(inquiry), "ZOV     DVD");
}

// In "DVD SAFE LOADER " the word SAFE sits at product bytes 4..7, which are bytes 20..23 of the
// inquiry. The two shifted products move it to start at 19 and at 21.
TEST(RecordBootMarker, IsSafeAtProductBytes20To23) {
  EXPECT_TRUE(HasBootMarker(Inquiry("ZOV     ", "DVD SAFE LOADER ", "DK73")));
  EXPECT_FALSE(HasBootMarker(Inquiry("ZOV     ", "DVD SAFe LOADER ", "DK73"))) << "compared with letter case";
  EXPECT_FALSE(HasBootMarker(Inquiry("ZOV     ", "DVDSAFE  LOADER ", "DK73"))) << "one byte too early";
  EXPECT_FALSE(HasBootMarker(Inquiry("ZOV     ", "DVD  SAFE LOADER", "DK73"))) << "one byte too late";
}

struct RevisionCase {
  const char* revision;
  char letter;
  std::uint8_t number;
};

class RecordDriveRevision : public testing::TestWithParam<RevisionCase> {};

// The number is (byte 34 - '0') * 10 + (byte 35 - '0') kept modulo 256. For "DKAB": 17 * 10 + 18 =
// 188. For "DkZZ": 42 * 10 + 42 = 462, and 462 - 256 = 206. The letter is not upper-cased.
TEST_P(RecordDriveRevision, TakesLetterOfByte33AndNumberModulo256) {
  const auto inquiry = Inquiry("ZOV     ", "DVD-RW VNL-103  ", GetParam().revision);
  const RevisionCode code = DriveRevisionOf(inquiry);
  EXPECT_EQ(code.SecondLetter, GetParam().letter);
  EXPECT_EQ(code.Number, GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(InquiryRevisions, RecordDriveRevision,
                         testing::Values(RevisionCase{"DK73", 'K', 73}, RevisionCase{"DKAB", 'K', 188},
                                         RevisionCase{"DkZZ", 'k', 206}, RevisionCase{"XY00", 'Y', 0},
                                         RevisionCase{"XY99", 'Y', 99}, RevisionCase{"DK7A", 'K', 87},
                                         // '/' is one below '0': 0 * 10 - 1 wraps to 255
                                         RevisionCase{"DK0/", 'K', 255}));

// 0x00200000 read most-significant byte first is 2097152.
TEST(RecordFlashSize, IsBigEndian) {
  const std::array<std::uint8_t, 4> twoMiB = {0x00, 0x20, 0x00, 0x00};
  const std::array<std::uint8_t, 4> oneMiB = {0x00, 0x10, 0x00, 0x00};
  const std::array<std::uint8_t, 4> mixed = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(FlashSize(twoMiB), 2097152u);
  EXPECT_EQ(FlashSize(oneMiB), 1048576u);
  EXPECT_EQ(FlashSize(mixed), 0x12345678u);
}

TEST(RecordFamilyLetter, IsByte0AsSent) {
  auto record = Filled<kIdentificationRecordSize>('X');
  record[0] = 'd';
  EXPECT_EQ(FamilyLetter(record), 'd') << "the drive's letter is not upper-cased";
}

// Here 0x41 is 'A', so a model name read past byte 24 would gain trailing A's.
class RecordDriveInfo : public testing::Test {
 protected:
  // Every byte around the fields set, so that reading one byte too many shows.
  std::array<std::uint8_t, kDriveInfoRecordSize> record = Filled<kDriveInfoRecordSize>(0x41);
};

TEST_F(RecordDriveInfo, ModelNameIsBytes18To24) {
  Put(record, 18, "KHM-614");
  EXPECT_EQ(ModelName(record), "KHM-614");
}

// A zero at byte 21 cuts the name to three characters. A zero at byte 18 leaves nothing.
TEST_F(RecordDriveInfo, ModelNameEndsEarlyAtAZeroByte) {
  Put(record, 18, "KHM");
  record[21] = 0;
  EXPECT_EQ(ModelName(record), "KHM");
  record[18] = 0;
  EXPECT_EQ(ModelName(record), "");
}

TEST_F(RecordDriveInfo, VersionBlockOffsetIs24BitBigEndianAt39) {
  record[39] = 0x01;
  record[40] = 0x02;
  record[41] = 0x03;
  EXPECT_EQ(VersionBlockOffset(record), 0x010203u);
}

TEST_F(RecordDriveInfo, SettingsPageLengthIs16BitBigEndianAt46) {
  record[46] = 0x00;
  record[47] = 0x80;
  EXPECT_EQ(SettingsPageLength(record), 128u);
  record[46] = 0x12;
  record[47] = 0x34;
  EXPECT_EQ(SettingsPageLength(record), 0x1234u);
}

VersionTriple Triple(std::array<std::uint8_t, 6> bytes) { return VersionTriple{bytes}; }

// A triple is three version bytes, each followed by its complement, and Version(i) is byte 2i.
// 0x4C + 0xB3 = 0xFF. An all-zero triple has pair sums of 0 and an all-0xFF triple has pair sums
// of 510, so neither is valid.
TEST(RecordVersionTriple, ValidWhenEveryPairAddsUpTo255) {
  const VersionTriple delivered = Triple({0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF});
  EXPECT_TRUE(IsValidTriple(delivered));
  EXPECT_EQ(delivered.Version(0), 0x4C);
  EXPECT_EQ(delivered.Version(1), 0x04);
  EXPECT_EQ(delivered.Version(2), 0x00);

  EXPECT_FALSE(IsValidTriple(Triple({0, 0, 0, 0, 0, 0}))) << "zero-filled image";
  EXPECT_FALSE(IsValidTriple(Triple({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))) << "erased flash";
  EXPECT_FALSE(IsValidTriple(Triple({0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFE}))) << "last pair off by one";
  EXPECT_FALSE(IsValidTriple(Triple({0x4C, 0xB4, 0x04, 0xFB, 0x00, 0xFF}))) << "first pair off by one";
  EXPECT_FALSE(IsValidTriple(Triple({0x4C, 0xB3, 0x05, 0xFB, 0x00, 0xFF}))) << "middle pair off by one";
}

// Only bytes 0, 2 and 4 are compared, so two triples can match even when one of them is invalid.
TEST(RecordVersionTriple, MatchComparesVersionBytesOnly) {
  const VersionTriple a = Triple({0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF});
  EXPECT_TRUE(TriplesMatch(a, a));
  EXPECT_TRUE(TriplesMatch(a, Triple({0x4C, 0x00, 0x04, 0x00, 0x00, 0x00}))) << "complements are not compared";
  EXPECT_FALSE(TriplesMatch(a, Triple({0x4D, 0xB2, 0x04, 0xFB, 0x00, 0xFF})));
  EXPECT_FALSE(TriplesMatch(a, Triple({0x4C, 0xB3, 0x05, 0xFA, 0x00, 0xFF})));
  EXPECT_FALSE(TriplesMatch(a, Triple({0x4C, 0xB3, 0x04, 0xFB, 0x01, 0xFE})));
}

// The 0x55 filler lets the loop prove that bytes 0..121 survive the store.
TEST(RecordVersionTriple, SettingsPageTripleIsBytes122To127AndStoreReplacesOnlyThem) {
  auto page = Filled<kSettingsPageSize>(0x55);
  const VersionTriple triple = Triple({1, 0xFE, 2, 0xFD, 3, 0xFC});
  StoreTriple(page, triple);
  EXPECT_EQ(SettingsPageTriple(page), triple);
  for (std::size_t i = 0; i < 122; ++i) EXPECT_EQ(page[i], 0x55) << "byte " << i;
  EXPECT_EQ(page[122], 1);
  EXPECT_EQ(page[127], 0xFC);
}

TEST(RecordVersionTriple, ContainerHeaderTripleIsBytes14To19) {
  std::array<std::uint8_t, 32> header = Filled<32>(0x99);
  const std::uint8_t triple[] = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};
  std::memcpy(header.data() + 14, triple, sizeof triple);
  EXPECT_EQ(ContainerHeaderTriple(header), Triple({0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF}));
}

// A read at offset k needs bytes k..k+5 inside the vector. With 8 bytes, offset 2 ends at byte 7,
// while offset 3 would need byte 8.
TEST(RecordVersionTriple, TripleAtRefusesSixBytesNotAllInside) {
  const std::vector<std::uint8_t> bytes = {0, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(TripleAt(bytes, 2), Triple({2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(TripleAt(bytes, 3), std::nullopt);
  EXPECT_EQ(TripleAt(bytes, 8), std::nullopt);
  EXPECT_EQ(TripleAt(bytes, 1000), std::nullopt);
}

// The region is exactly 2 MiB, the same size that the boot flash check accepts.
class RecordRawTriple : public testing::Test {
 protected:
  static constexpr std::size_t kRegion = 2 * 1024 * 1024;
  // Exactly the region, on the heap, so that a read past it is caught.
  std::vector<std::uint8_t> raw = std::vector<std::uint8_t>(kRegion, 0);

  // The six bytes go to p+1018..p+1023, the end of a 1024-byte block that starts at p. Only the
  // first version and its complement vary between calls.
  void PutTriple(std::size_t p, std::uint8_t version) {
    const std::uint8_t bytes[] = {version, static_cast<std::uint8_t>(~version), 0x04, 0xFB, 0x00, 0xFF};
    std::memcpy(raw.data() + p + 1018, bytes, sizeof bytes);
  }
};

TEST_F(RecordRawTriple, IsTheLastSixBytesOfTheBlockAtP) {
  PutTriple(0, 0x4C);
  EXPECT_EQ(RawTripleAt(raw, 0), Triple({0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF}));
  PutTriple(0x10000, 0x4D);
  EXPECT_EQ(RawTripleAt(raw, 0x10000), Triple({0x4D, 0xB2, 0x04, 0xFB, 0x00, 0xFF}));
}

// A zero-filled region still gives a triple, only an invalid one. Absence is kept for offsets
// whose block does not fit.
TEST_F(RecordRawTriple, ZeroFilledRegionGivesAnInvalidTriple) {
  const auto triple = RawTripleAt(raw, 0);
  ASSERT_TRUE(triple.has_value());
  EXPECT_FALSE(IsValidTriple(*triple));
}

// At kRegion - 1024 the block ends exactly at the region's end. One byte later, byte p+1023 would
// be kRegion itself. The largest offsets and the empty span must give nullopt rather than read
// past the data.
TEST_F(RecordRawTriple, TheLastWholeBlockIsInsideAndNothingBeyond) {
  PutTriple(kRegion - 1024, 0x4C);
  EXPECT_EQ(RawTripleAt(raw, kRegion - 1024), Triple({0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF}));
  EXPECT_EQ(RawTripleAt(raw, kRegion - 1023), std::nullopt) << "P + 1023 at the end of the region";
  EXPECT_EQ(RawTripleAt(raw, kRegion - 6), std::nullopt);
  EXPECT_EQ(RawTripleAt(raw, kRegion), std::nullopt);
  EXPECT_EQ(RawTripleAt(raw, 0xFFFFFF), std::nullopt) << "the largest 24-bit offset a drive can report";
  EXPECT_EQ(RawTripleAt(std::span<const std::uint8_t>(), 0), std::nullopt);
}

}  // namespace
}  // namespace burnkit
