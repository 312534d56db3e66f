// What the drives answer to the identity commands, and the version bytes that
// decide whether a drive may take the built-in image. Every operation here is
// pure: it reads only the bytes it is handed (the record sizes are part of the
// types), sends no command and keeps no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace burnkit {

inline constexpr std::size_t kInquiryDataSize = 36;
inline constexpr std::size_t kFlashSizeRecordSize = 4;
inline constexpr std::size_t kIdentificationRecordSize = 84;
inline constexpr std::size_t kDriveInfoRecordSize = 50;
inline constexpr std::size_t kSettingsPageSize = 128;

// A record is the data its command left at byte 0 of the transfer buffer; the
// fixed extent keeps every read inside the record.
using InquiryData = std::span<const std::uint8_t, kInquiryDataSize>;
using FlashSizeRecord = std::span<const std::uint8_t, kFlashSizeRecordSize>;
using IdentificationRecord = std::span<const std::uint8_t, kIdentificationRecordSize>;
using DriveInfoRecord = std::span<const std::uint8_t, kDriveInfoRecordSize>;
// The settings page is changed in place and sent back from where it was read.
using SettingsPage = std::span<std::uint8_t, kSettingsPageSize>;
using ConstSettingsPage = std::span<const std::uint8_t, kSettingsPageSize>;

// How many leading bytes of its record an answer must give for a field the
// program reads: each value is one past the field's last byte. A drive that
// answers short is judged on the bytes that came when they hold the field.
inline constexpr std::size_t kListLineStart = 8;       // INQUIRY: the line's first byte
inline constexpr std::size_t kBootMarkerEnd = 24;      // INQUIRY bytes 20..23
inline constexpr std::size_t kRevisionLetterEnd = 34;  // INQUIRY byte 33
inline constexpr std::size_t kRevisionEnd = 36;        // INQUIRY bytes 33..35
inline constexpr std::size_t kFamilyLetterEnd = 1;     // identification byte 0
// Drive information: model name 18..24, version block 39..41, page length 46..47.
inline constexpr std::size_t kDriveInfoFieldsEnd = 48;

// ---- INQUIRY data -------------------------------------------------------

// The drive's line in the drive list: vendor, product and revision (bytes
// 8..35), ending early at the first zero byte; at most 28 characters.
std::string ListLine(InquiryData inquiry);

// True when product bytes 20..23 read "SAFE": the drive sits in its loader.
bool HasBootMarker(InquiryData inquiry);

// A firmware revision as the program compares it: the second letter and the
// two-digit number.
struct RevisionCode {
  char SecondLetter = 0;
  std::uint8_t Number = 0;
};

// (tens - '0') * 10 + (units - '0'), kept in 8 bits like the drive's own
// arithmetic; the characters are not checked to be digits, so "AB" gives 188.
std::uint8_t RevisionNumber(std::uint8_t tens, std::uint8_t units);

// The drive's revision from INQUIRY bytes 33 (letter), 34 and 35 (number).
RevisionCode DriveRevisionOf(InquiryData inquiry);

// ---- Flash size, identification, drive information ----------------------

// Size of the drive's flash memory in bytes (32-bit big-endian).
std::uint32_t FlashSize(FlashSizeRecord record);

// Family letter of the firmware in the drive (byte 0), exactly as sent.
char FamilyLetter(IdentificationRecord record);

// Model name at bytes 18..24, ending early at a zero byte; at most 7 characters.
std::string ModelName(DriveInfoRecord record);

// Offset of the drive's 1,024-byte version block in the raw image (bytes
// 39..41, 24-bit big-endian).
std::uint32_t VersionBlockOffset(DriveInfoRecord record);

// How many bytes the drive's settings page holds (bytes 46..47, big-endian).
std::uint16_t SettingsPageLength(DriveInfoRecord record);

// ---- Version triples ----------------------------------------------------

inline constexpr std::size_t kVersionTripleSize = 6;
// Where the drive keeps its triple in its settings page.
inline constexpr std::size_t kSettingsPageTripleOffset = 122;
// Where the container header keeps the image's triple.
inline constexpr std::size_t kContainerHeaderTripleOffset = 14;
// The raw image's triple for a drive: the last six bytes of the 1,024-byte
// block at the drive's version block offset.
inline constexpr std::size_t kVersionBlockSize = 1024;
inline constexpr std::size_t kVersionBlockTripleOffset = 1018;

// Three version bytes, each followed by its bitwise complement.
struct VersionTriple {
  std::array<std::uint8_t, kVersionTripleSize> Bytes{};

  // Version byte i (0, 1 or 2); the complements are not version bytes.
  std::uint8_t Version(std::size_t i) const { return Bytes[2 * i]; }
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

// Each version byte and its complement add up to 255. Zero-filled and erased
// (all 0xFF) memory therefore never holds a valid triple.
bool IsValidTriple(const VersionTriple& triple);

// The three version bytes are equal in order; the complements are not
// compared. Callers compare valid triples only.
bool TriplesMatch(const VersionTriple& a, const VersionTriple& b);

// The six bytes at offset, or nothing when they are not all inside bytes.
std::optional<VersionTriple> TripleAt(std::span<const std::uint8_t> bytes, std::size_t offset);

// The drive's triple, settings page bytes 122..127.
VersionTriple SettingsPageTriple(ConstSettingsPage page);

// The image's triple, bytes 14..19 of the 32-byte container header.
inline constexpr std::size_t kContainerHeaderSize = 32;
VersionTriple ContainerHeaderTriple(std::span<const std::uint8_t, kContainerHeaderSize> header);

// The raw image's triple for the version block at offset p. Nothing when the
// block p .. p + 1023 does not lie wholly inside the region: a drive that names
// such a block has no triple in this image.
std::optional<VersionTriple> RawTripleAt(std::span<const std::uint8_t> rawRegion, std::uint32_t p);

// Replaces settings page bytes 122..127 by the triple; every other byte stays.
void StoreTriple(SettingsPage page, const VersionTriple& triple);

}  // namespace burnkit
