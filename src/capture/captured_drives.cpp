/*
 * Gives each read command its two spellings and tells whether an answer carried sense. Each switch
 * covers all five enumerators; the fallback texts are reached only by a value cast into
 * ReadCommand from outside that list.
 */
#include "capture/captured_drives.h"

#include <algorithm>

namespace burnkit::capture {

std::string_view ConfigName(ReadCommand command) {
  switch (command) {
    case ReadCommand::Inquiry: return "inquiry";
    case ReadCommand::ReadDriveInfo: return "read_drive_info";
    case ReadCommand::ReadIdentification: return "read_identification";
    case ReadCommand::ReadSettingsPage: return "read_settings_page";
    case ReadCommand::ReadFlashSize: return "read_flash_size";
  }
  return "unknown";
}

std::string_view PlainName(ReadCommand command) {
  switch (command) {
    case ReadCommand::Inquiry: return "INQUIRY";
    case ReadCommand::ReadDriveInfo: return "READ DRIVE INFO";
    case ReadCommand::ReadIdentification: return "READ IDENTIFICATION";
    case ReadCommand::ReadSettingsPage: return "READ SETTINGS PAGE";
    case ReadCommand::ReadFlashSize: return "READ FLASH SIZE";
  }
  return "?";
}

// The program clears the sense area before every command, so bytes there
// came with this one.
bool CallAnswer::SenseGiven() const {
  // A single nonzero byte anywhere among the eighteen counts as sense given; eighteen zero bytes
  // mean none.
  return std::any_of(sense.begin(), sense.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace burnkit::capture
