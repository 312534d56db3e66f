#include "aspi/sg/command_timeout.h"

#include "aspi/front/commands.h"

namespace aspisg {

using namespace std::chrono_literals;
using aspifront::Command;

std::chrono::milliseconds CommandTimeout(const std::uint8_t* cdb) {
  switch (aspifront::ClassifyCommand(cdb)) {
    // Answered from the drive's memory in milliseconds; 30 s is the kernel's
    // own default for CD/DVD commands and covers a drive that is just
    // restarting or spinning a disc up.
    case Command::Inquiry:
    case Command::TestUnitReady:
    case Command::PreventAllowMediumRemoval:
    case Command::ReadFlashSize:
    case Command::ReadIdentification:
    case Command::ReadDriveInfo:
    case Command::ReadSettingsPage:
      return 30s;
    // Stopping the disc (and with it any tray movement) waits for the spindle.
    case Command::StartStopUnit:
      return 120s;
    // The settings page goes into the drive's non-volatile memory; a chunk
    // of at most 64 KiB goes into or comes from its download memory.
    case Command::WriteSettingsPage:
    case Command::ReadMemory:
    case Command::WriteMemory:
      return 60s;
    // Erasing and programming up to 2 MiB of flash: seconds to a minute on a
    // healthy drive, several minutes on slow parts. Cutting it short ruins
    // the drive, so only a dead drive reaches this.
    case Command::ProgramFlash:
    case Command::FinishDownload:
      return 600s;
    case Command::Unknown:
      break;
  }
  return 60s;
}

}  // namespace aspisg
