// The thirteen SCSI commands the program sends, one routine each. Every routine
// builds its command in CommandRequest on the drive at DriveTable.Current and
// returns true only when the command completed with SS_COMP.
#pragma once

#include <cstdint>

namespace burnkit {

// ProgramFlash moves the main window's progress bar just before it sends the
// command; the window installs this hook when it is built. Null: no window.
extern void (*ProgramFlashProgress)(int position);

}  // namespace burnkit
