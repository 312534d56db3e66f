#include "aspi/sg/departure.h"

#include <cerrno>

#include "aspi/front/commands.h"
#include "aspi/sg/sg_result.h"

namespace aspisg {

using aspifront::Command;

bool DeviceLeft(int ioctlError, const sg_io_hdr_t& header) {
  if (ioctlError != 0) return ioctlError == ENODEV || ioctlError == ENXIO;
  return header.host_status == kDidNoConnect;
}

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
