// The CD/DVD drives found at start, in scan order: the only list of drives the
// rest of the program knows.
#pragma once

#include <cstdint>

namespace burnkit {

inline constexpr unsigned kMaxDrives = 8;

struct DriveTableType {
  // Host adapter number in bits 8..15, target id in bits 0..7; LUN is always 0.
  std::uint32_t Address[kMaxDrives] = {};
  // Per drive: its manager never said that it reports the residual byte count
  // (its adapter's inquiry did not advertise it, or failed). A short answer
  // of such a drive is found by reading twice (scsi/request.h).
  bool ResidualCountUnknown[kMaxDrives] = {};
  std::uint8_t Count = 0;
  // The drive the next command addresses.
  std::uint8_t Current = 0;
};

extern DriveTableType DriveTable;

// No drive, current index 0: the table of a process that has not scanned yet.
void ResetDriveTable();

// Makes the drive at `index` the one the next command addresses: the only way
// the program changes DriveTable.Current. An index past the last drive
// addresses none; a command then reaches no drive.
void AddressDrive(std::uint8_t index);

}  // namespace burnkit
