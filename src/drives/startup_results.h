// What the start-up qualification decides once and the flash run uses: the
// drives to update, the image's revision, the download parameters and the few
// values read from the drives. It is one value, Startup, that lives for the
// whole process: start-up fills it, and the run is handed it when Update is
// clicked; nothing else writes it.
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

// The built-in revision as the program compares it: family and second letter
// in upper case, the two-digit number in 8 bits.
struct ImageRevisionType {
  char FamilyLetter = 0;
  char SecondLetter = 0;
  std::uint8_t Number = 0;
};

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

struct StartupResults {
  TargetListType TargetList;
  ImageRevisionType ImageRevision;
  DownloadParametersType DownloadParameters;
  // True once a drive in its firmware loader was found: the whole run then
  // takes the boot path.
  bool BootModeDrive = false;
  // Family letter of the drive selected at start-up (normal path only).
  char SelectedFamily = 0;
  // Model name of the last drive whose drive information start-up read: one
  // value for the whole run, which chooses the download sequence.
  std::string DriveModel;
  // 1 = raw image, 2 = container. The built-in image's stored mode until
  // start-up detects the container (DetectImageMode).
  std::uint8_t ImageMode = 0;
  // The current target's revision as INQUIRY reports it: start-up sets its
  // letter, the run both letter and number for each target.
  RevisionCode DriveRevision;
};

// The process's one start-up result.
extern StartupResults Startup;

// A start-up result as a freshly started process has it: nothing found yet,
// and the image mode the built-in image stores.
StartupResults FreshStartupResults();

// Sets ImageMode to 2 when the built-in container starts with the expected
// tag; otherwise leaves it.
void DetectImageMode(StartupResults& results);

// Startup as a freshly started process has it (for the built-in image in use
// now: tests that change the image reset it afterwards).
void ResetStartupResults();

}  // namespace burnkit
