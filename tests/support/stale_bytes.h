// What the program finds in its transfer buffer beyond the bytes a drive gave.
//
// The buffer is never cleared, so after a failed or short data-in command it
// holds whatever came before: in a test, mostly zeros and the records of
// earlier commands, which read as "no" to nearly every question the program
// asks (no boot marker, a flash size of 0, no valid version). A decision taken
// on those bytes passes any test whose buffer happens to hold harmless ones.
//
// So in every scenario, before each data-in command reaches the simulated
// drive, the whole buffer is filled with stale bytes that say "yes": laid out
// as the record the command asks for, as a drive that lets the update go on
// would give it, and behind that the telling fields of the other records
// where they do not overlap it. The drive then writes what it delivers over
// the front; only the bytes it did not give stay stale. A program that reads
// any of them goes on where it must stop, and the row that shows it fails.
//
// It is done on the way from the program to the manager, not inside the
// simulator: the simulator only sees the request's SRB_BufLen bytes, while
// the program reads its records from a 64 KiB buffer, also beyond the length
// it asked for. What "delivered" means stays the simulator's: it writes the
// bytes it moves and no others, however few, and those overwrite
// the stale bytes as a real transfer would.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "records/records.h"
#include "image/image_data.h"

namespace burnkit::testing {

// The values the stale bytes hold, for tests that show them.
inline constexpr std::uint8_t kStaleFill = 0xA5;
inline constexpr std::uint32_t kStaleFlashSize = 2 * 1024 * 1024;
// A model of the table that qualifies without a version check in mode 1.
inline constexpr char kStaleModel[] = "KHM-614";
inline constexpr std::uint32_t kStaleVersionBlock = 0;
inline constexpr std::uint16_t kStaleSettingsPageLength = 128;
// Vendor and product of stale INQUIRY data: the boot marker at bytes 20..23.
inline constexpr char kStaleInquiryText[] = "ZOV     DVD-SAFE STALE  ";
// A code of settings page byte 7 that refuses a general update.
inline constexpr std::uint8_t kStaleByteSeven = 'N';
// The triple of stale settings pages when the image offers none to match.
inline constexpr VersionTriple kStaleAnyValidTriple{{0x01, 0xFE, 0x02, 0xFD, 0x03, 0xFC}};

// The triple a page judged from stale bytes shows: one the image takes as it
// is, so that a page nobody gave would qualify its drive without a write.
VersionTriple StaleTriple(const ImageData& image);

// Lays the buffer out as stale bytes for the command in the block; the image
// is the one the program runs with.
void FillWithStaleBytes(std::span<std::uint8_t> buffer, const std::uint8_t* cdb, const ImageData& image);

// The simulated manager's SendASPI32Command, with the program's transfer
// buffer filled with stale bytes first when the request is a data-in command.
std::uint32_t SendWithStaleBytes(void* srb);

}  // namespace burnkit::testing
