// What the start-up qualification decides once and the flash run uses: the
// drives to update, the image's revision, the download parameters and the few
// values read from the drives. All of it lives for the whole process.
#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"
#include "scsi/drive_table.h"

namespace burnkit {

// The drives that will receive the image, as DriveTable indices in the order
// they qualified (ascending). The flash run takes them from the end.
struct TargetListType {
  std::uint8_t Entries[kMaxDrives] = {};
  std::uint8_t Count = 0;

  // Appends a drive once; a full list or a drive already listed is left as it
  // is, so the list never holds more entries than there are drives.
  void Append(std::uint8_t driveIndex);
  bool Contains(std::uint8_t driveIndex) const;
};
extern TargetListType TargetList;

// The built-in revision as the program compares it: family and second letter
// in upper case, the two-digit number in 8 bits.
struct ImageRevisionType {
  char FamilyLetter = 0;
  char SecondLetter = 0;
  std::uint8_t Number = 0;
};
extern ImageRevisionType ImageRevision;

// Where a download starts, how long it is, its chunk size, and the container's
// payload length. Zero until start-up sets them; the flash run changes the
// length for some families.
struct DownloadParametersType {
  std::uint32_t StartOffset = 0;
  std::uint32_t Length = 0;
  std::uint32_t ChunkSize = 0;
  std::uint32_t PayloadLength = 0;
  friend bool operator==(const DownloadParametersType&, const DownloadParametersType&) = default;
};
extern DownloadParametersType DownloadParameters;

// True once a drive in its firmware loader was found: the whole run then takes
// the boot path.
extern bool BootModeDrive;
// Family letter of the drive selected at start-up (normal path only).
extern char SelectedFamily;
// Model name of the last drive whose drive information start-up read: one
// value for the whole run, which chooses the download sequence.
extern std::string DriveModel;
// The current target's revision as INQUIRY reports it.
extern RevisionCode DriveRevision;

// Everything above as a freshly started process has it.
void ResetStartupResults();

}  // namespace burnkit
