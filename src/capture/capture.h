// A capture: the drives of this computer as the program meets them at
// start-up, read through the ASPI manager in the current directory and never
// written to. The program's own discovery finds them and the program's own
// command routines ask them, so every command block is the one the program
// sends; the read-only guard (read_only_manager.h) stands between them and the
// manager the whole time.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "capture/captured_drives.h"

namespace burnkit::capture {

// What each drive is asked, in this order: start-up's list INQUIRY and its
// READ DRIVE INFO to every drive first, then the rest drive by drive as
// start-up's loop asks a drive (the selected drive's own READ IDENTIFICATION
// included), then READ FLASH SIZE, which the boot path asks, and a last
// INQUIRY. Every call of each command that start-up can send a drive is made,
// so an answer that differs from one call to the next is seen; the last
// INQUIRY tells a drive that stopped answering from one that refuses a
// command. READ SETTINGS PAGE asks for the length the drive's own drive
// information gives, and is not sent when no drive information came.
inline constexpr std::array<ReadCommand, 2> kEveryDriveFirst = {ReadCommand::Inquiry, ReadCommand::ReadDriveInfo};
inline constexpr std::array<ReadCommand, 7> kThenDriveByDrive = {
    ReadCommand::ReadIdentification, ReadCommand::ReadIdentification, ReadCommand::Inquiry,
    ReadCommand::ReadDriveInfo,      ReadCommand::ReadSettingsPage,   ReadCommand::ReadFlashSize,
    ReadCommand::Inquiry,
};

struct CaptureRun {
  // False when no manager could be loaded from where the program looks for
  // it, or it lacked an entry point; nothing was asked then.
  bool managerLoaded = false;
  CapturedInstallation seen;
};

// Loads the manager as the program does, finds the drives as the program
// does, asks each drive the commands above and releases the manager. `say`
// receives a line of progress before each drive is asked (may be empty).
// Runs on a process whose program state is fresh; leaves DriveTable and the
// request as the last command left them.
CaptureRun CaptureDrives(const std::function<void(std::string_view)>& say = {});

}  // namespace burnkit::capture
