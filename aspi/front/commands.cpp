/*
 * Sorts a command block into a Command kind by its opcode and turns kinds into names and back.
 * ClassifyCommand reads byte 0 and hands the vendor opcode to ClassifyVendor, which decides by
 * bytes 1 and 2. kNames is indexed by the kind itself, so both name lookups depend on its order.
 */
#include "aspi/front/commands.h"

#include <array>

namespace aspifront {

namespace {

constexpr std::uint8_t kVendorOpcode = 0xF3;
constexpr std::uint8_t kIdentityGroup = 0x0E;
constexpr std::uint8_t kDownloadGroup = 0x0F;

// Indexed by the Command value cast to size_t, so the entries must keep the enumerators' order.
constexpr std::array<std::string_view, kCommandKinds> kNames = {
    "inquiry",          "test_unit_ready",     "start_stop_unit",    "prevent_allow_medium_removal",
    "read_flash_size",  "read_identification", "read_drive_info",    "read_settings_page",
    "write_settings_page", "program_flash",    "read_memory",        "write_memory",
    "finish_download",  "unknown",
};

// Any group or operation not listed gives Unknown; for example, F3 0F 81 gives ReadMemory.
Command ClassifyVendor(std::uint8_t group, std::uint8_t operation) {
  if (group == kIdentityGroup) {
    if (operation == 0x10) return Command::ReadFlashSize;
    if (operation == 0x02) return Command::ReadIdentification;
    return Command::Unknown;
  }
  if (group != kDownloadGroup) return Command::Unknown;
  switch (operation) {
    case 0x00: return Command::ReadDriveInfo;
    case 0x02: return Command::ReadSettingsPage;
    case 0x01: return Command::WriteSettingsPage;
    case 0x80: return Command::ProgramFlash;
    case 0x81: return Command::ReadMemory;
    case 0x82: return Command::WriteMemory;
    case 0x83: return Command::FinishDownload;
    default: return Command::Unknown;
  }
}

}  // namespace

// When byte 0 is the vendor opcode, bytes 1 and 2 are read too, so the block must hold at least
// three bytes.
Command ClassifyCommand(const std::uint8_t* cdb) {
  switch (cdb[0]) {
    case 0x12: return Command::Inquiry;
    case 0x00: return Command::TestUnitReady;
    case 0x1B: return Command::StartStopUnit;
    case 0x1E: return Command::PreventAllowMediumRemoval;
    case kVendorOpcode: return ClassifyVendor(cdb[1], cdb[2]);
    default: return Command::Unknown;
  }
}

std::string_view CommandName(Command command) { return kNames[static_cast<std::size_t>(command)]; }

// Linear search needing an exact, case-sensitive match; a name not in kNames gives nullopt.
std::optional<Command> CommandFromName(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Command>(i);
  }
  return std::nullopt;
}

}  // namespace aspifront
