#include "aspi/sg/resend_rule.h"

#include "aspi/front/commands.h"

namespace aspisg {

using aspifront::Command;

bool SendableTwice(const std::uint8_t* cdb) {
  switch (aspifront::ClassifyCommand(cdb)) {
    case Command::Inquiry:
    case Command::TestUnitReady:
    case Command::ReadFlashSize:
    case Command::ReadIdentification:
    case Command::ReadDriveInfo:
    case Command::ReadSettingsPage:
    case Command::ReadMemory:
      return true;
    // They change the drive (its memory, settings, flash, spindle or tray,
    // medium lock), or the manager cannot tell.
    case Command::WriteSettingsPage:
    case Command::WriteMemory:
    case Command::ProgramFlash:
    case Command::FinishDownload:
    case Command::StartStopUnit:
    case Command::PreventAllowMediumRemoval:
    case Command::Unknown:
      return false;
  }
  return false;
}

}  // namespace aspisg
