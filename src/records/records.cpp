/*
 * Reads fields out of fixed-size drive records at constant offsets: text runs to the first zero
 * byte, and numbers are built big-endian byte by byte. Fixed-extent subspans make each offset a
 * compile-time bound. The static_asserts tie the private offsets to the public field ends that
 * callers use to judge short answers. Triples are copied out of a settings page, a container
 * header or the raw region, and StoreTriple writes one back into a page in place.
 */
#include "records/records.h"

#include <algorithm>

namespace burnkit {
namespace {

// Text fields end at their first zero byte or at the field's end, whichever
// comes first; nothing is trimmed or padded.
std::string TextField(std::span<const std::uint8_t> field) {
  // With no zero byte, find returns the field's end, so a full field becomes a string of its whole
  // length; a zero first byte gives an empty string.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return std::string(field.begin(), end);
}

constexpr std::size_t kListLineOffset = 8;
constexpr std::size_t kListLineLength = 28;
constexpr std::size_t kBootMarkerOffset = 20;
constexpr std::array<std::uint8_t, 4> kBootMarker = {'S', 'A', 'F', 'E'};
constexpr std::size_t kRevisionLetterOffset = 33;
constexpr std::size_t kModelNameOffset = 18;
constexpr std::size_t kModelNameLength = 7;
constexpr std::size_t kVersionBlockOffsetField = 39;
constexpr std::size_t kSettingsPageLengthField = 46;

// The public field ends say the same as these offsets.
static_assert(kListLineStart == kListLineOffset);
static_assert(kBootMarkerEnd == kBootMarkerOffset + kBootMarker.size());
static_assert(kRevisionLetterEnd == kRevisionLetterOffset + 1);
static_assert(kRevisionEnd == kRevisionLetterOffset + 3 && kRevisionEnd <= kInquiryDataSize);
// The drive information fields must also end inside the 50-byte record, so an offset moved past it
// fails the build.
static_assert(kDriveInfoFieldsEnd == kSettingsPageLengthField + 2 && kDriveInfoFieldsEnd <= kDriveInfoRecordSize &&
              kModelNameOffset + kModelNameLength <= kDriveInfoFieldsEnd && kVersionBlockOffsetField + 3 <= kDriveInfoFieldsEnd);

}  // namespace

std::string ListLine(InquiryData inquiry) {
  return TextField(inquiry.subspan<kListLineOffset, kListLineLength>());
}

bool HasBootMarker(InquiryData inquiry) {
  const auto marker = inquiry.subspan<kBootMarkerOffset, kBootMarker.size()>();
  return std::equal(marker.begin(), marker.end(), kBootMarker.begin());
}

// The subtraction runs in int and the cast wraps it modulo 256: tens 0x20 with units '0' gives
// -160, returned as 96.
std::uint8_t RevisionNumber(std::uint8_t tens, std::uint8_t units) {
  // Unsigned 8-bit arithmetic on purpose: letters give odd numbers, never an error.
  return static_cast<std::uint8_t>((tens - 0x30) * 10 + (units - 0x30));
}

RevisionCode DriveRevisionOf(InquiryData inquiry) {
  return RevisionCode{static_cast<char>(inquiry[kRevisionLetterOffset]),
                      RevisionNumber(inquiry[kRevisionLetterOffset + 1], inquiry[kRevisionLetterOffset + 2])};
}

// Byte 0 is the most significant: 00 10 00 00 gives 0x00100000, that is 1,048,576 bytes.
std::uint32_t FlashSize(FlashSizeRecord record) {
  return static_cast<std::uint32_t>(record[0]) << 24 | static_cast<std::uint32_t>(record[1]) << 16 |
         static_cast<std::uint32_t>(record[2]) << 8 | record[3];
}

char FamilyLetter(IdentificationRecord record) { return static_cast<char>(record[0]); }

std::string ModelName(DriveInfoRecord record) {
  return TextField(record.subspan<kModelNameOffset, kModelNameLength>());
}

std::uint32_t VersionBlockOffset(DriveInfoRecord record) {
  const auto field = record.subspan<kVersionBlockOffsetField, 3>();
  // Three bytes give at most 0xFFFFFF; 01 F0 00 gives 126,976.
  return static_cast<std::uint32_t>(field[0]) << 16 | static_cast<std::uint32_t>(field[1]) << 8 | field[2];
}

std::uint16_t SettingsPageLength(DriveInfoRecord record) {
  const auto field = record.subspan<kSettingsPageLengthField, 2>();
  return static_cast<std::uint16_t>(field[0] << 8 | field[1]);
}

bool IsValidTriple(const VersionTriple& triple) {
  // Checks the pairs at 0, 2 and 4. The bytes add as int, so 0xFF with 0xFF gives 510 and fails,
  // while 0x01 with 0xFE passes.
  for (std::size_t i = 0; i < kVersionTripleSize; i += 2) {
    if (triple.Bytes[i] + triple.Bytes[i + 1] != 0xFF) return false;
  }
  return true;
}

bool TriplesMatch(const VersionTriple& a, const VersionTriple& b) {
  // Unlike operator==, two triples that differ only in a complement byte match here.
  return a.Version(0) == b.Version(0) && a.Version(1) == b.Version(1) && a.Version(2) == b.Version(2);
}

std::optional<VersionTriple> TripleAt(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // Testing offset first keeps size - offset from wrapping: with 10 bytes, offset 4 leaves 6 and
  // succeeds, offset 5 gives nothing.
  if (offset > bytes.size() || bytes.size() - offset < kVersionTripleSize) return std::nullopt;
  VersionTriple triple;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), kVersionTripleSize, triple.Bytes.begin());
  return triple;
}

VersionTriple SettingsPageTriple(ConstSettingsPage page) {
  VersionTriple triple;
  const auto field = page.subspan<kSettingsPageTripleOffset, kVersionTripleSize>();
  std::copy(field.begin(), field.end(), triple.Bytes.begin());
  return triple;
}

VersionTriple ContainerHeaderTriple(std::span<const std::uint8_t, kContainerHeaderSize> header) {
  VersionTriple triple;
  const auto field = header.subspan<kContainerHeaderTripleOffset, kVersionTripleSize>();
  std::copy(field.begin(), field.end(), triple.Bytes.begin());
  return triple;
}

std::optional<VersionTriple> RawTripleAt(std::span<const std::uint8_t> rawRegion, std::uint32_t p) {
  // The whole block must be inside the region, not only its last six bytes:
  // a block that runs past the end is not a block of this image.
  if (p > rawRegion.size() || rawRegion.size() - p < kVersionBlockSize) return std::nullopt;
  // The sum is taken in size_t, so p near 2^32 cannot wrap. After the check above, 1,024 bytes
  // remain, so TripleAt always succeeds here: with 4,096 bytes, p 3,072 reads 4,090..4,095.
  return TripleAt(rawRegion, std::size_t{p} + kVersionBlockTripleOffset);
}

void StoreTriple(SettingsPage page, const VersionTriple& triple) {
  // The six bytes end at 127, the page's last byte.
  std::copy(triple.Bytes.begin(), triple.Bytes.end(), page.begin() + kSettingsPageTripleOffset);
}

}  // namespace burnkit
