// The commands the drives of this program are sent, once for everyone who
// needs to know them: the program builds its command blocks from this table
// and waits on them by it, and the ASPI managers name them in their traces and
// give the kernel its time-out by it. The four standard commands and the
// maker's nine vendor-unique ones; every other block is "unknown".
//
// Header only and free of state, so that the program and the manager modules
// (which export nothing but their two entry points) can both read it.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/aspi.h"

namespace scsicmd {

enum class Command : std::uint8_t {
  Inquiry,
  TestUnitReady,
  StartStopUnit,
  PreventAllowMediumRemoval,
  ReadFlashSize,
  ReadIdentification,
  ReadDriveInfo,
  ReadSettingsPage,
  WriteSettingsPage,
  ProgramFlash,
  ReadMemory,
  WriteMemory,
  FinishDownload,
  Unknown,
};

inline constexpr std::size_t kCommandKinds = static_cast<std::size_t>(Command::Unknown) + 1;

// The maker's commands share one operation code; bytes 1 and 2 say which.
inline constexpr std::uint8_t kVendorOpcode = 0xF3;
inline constexpr std::uint8_t kIdentityGroup = 0x0E;
inline constexpr std::uint8_t kDownloadGroup = 0x0F;

// No data moves in either direction.
inline constexpr std::uint8_t kNoData = 0;
// The transfer length of a command whose caller names it (a settings page, a
// chunk of memory).
inline constexpr std::uint32_t kLengthFromCaller = 0xFFFFFFFF;

struct CommandRow {
  Command Kind;
  std::string_view Name;  // in configuration files and trace files
  std::uint8_t Opcode;    // byte 0
  // Bytes 1 and 2 of a vendor-unique command; a standard command is known by
  // byte 0 alone.
  std::uint8_t Group;
  std::uint8_t Operation;
  std::uint8_t Direction;  // SRB_DIR_IN, SRB_DIR_OUT or kNoData
  std::uint32_t TransferLength;
  // How long the kernel lets a drive take over the command before it gives
  // up on it. A command cut short in the middle of programming the flash can
  // leave the drive without firmware, so every value is far above what a
  // working drive takes; it only ends the wait for a drive that died.
  std::chrono::seconds Timeout;
};

namespace detail {
// Answered from the drive's memory in milliseconds; 30 s is the kernel's own
// default for CD/DVD commands and covers a drive that is just restarting or
// spinning a disc up.
inline constexpr std::chrono::seconds kQuick{30};
// Stopping the disc (and with it any tray movement) waits for the spindle.
inline constexpr std::chrono::seconds kSpindle{120};
// The settings page goes into the drive's non-volatile memory; a chunk of at
// most 64 KiB goes into or comes from its download memory. A block nobody
// knows gets the same.
inline constexpr std::chrono::seconds kMemory{60};
// Erasing and programming up to 2 MiB of flash: seconds to a minute on a
// healthy drive, several minutes on slow parts. Cutting it short ruins the
// drive, so only a dead drive reaches this.
inline constexpr std::chrono::seconds kFlash{600};
}  // namespace detail

// In the order of Command: row i describes Command(i).
inline constexpr std::array<CommandRow, kCommandKinds> kCommandTable = {{
    {Command::Inquiry, "inquiry", 0x12, 0, 0, SRB_DIR_IN, 36, detail::kQuick},
    {Command::TestUnitReady, "test_unit_ready", 0x00, 0, 0, kNoData, 0, detail::kQuick},
    {Command::StartStopUnit, "start_stop_unit", 0x1B, 0, 0, kNoData, 0, detail::kSpindle},
    {Command::PreventAllowMediumRemoval, "prevent_allow_medium_removal", 0x1E, 0, 0, kNoData, 0, detail::kQuick},
    {Command::ReadFlashSize, "read_flash_size", kVendorOpcode, kIdentityGroup, 0x10, SRB_DIR_IN, 4, detail::kQuick},
    {Command::ReadIdentification, "read_identification", kVendorOpcode, kIdentityGroup, 0x02, SRB_DIR_IN, 84,
     detail::kQuick},
    {Command::ReadDriveInfo, "read_drive_info", kVendorOpcode, kDownloadGroup, 0x00, SRB_DIR_IN, 50, detail::kQuick},
    {Command::ReadSettingsPage, "read_settings_page", kVendorOpcode, kDownloadGroup, 0x02, SRB_DIR_IN,
     kLengthFromCaller, detail::kQuick},
    {Command::WriteSettingsPage, "write_settings_page", kVendorOpcode, kDownloadGroup, 0x01, SRB_DIR_OUT,
     kLengthFromCaller, detail::kMemory},
    {Command::ProgramFlash, "program_flash", kVendorOpcode, kDownloadGroup, 0x80, kNoData, 0, detail::kFlash},
    {Command::ReadMemory, "read_memory", kVendorOpcode, kDownloadGroup, 0x81, SRB_DIR_IN, kLengthFromCaller,
     detail::kMemory},
    {Command::WriteMemory, "write_memory", kVendorOpcode, kDownloadGroup, 0x82, SRB_DIR_OUT, kLengthFromCaller,
     detail::kMemory},
    // Finishing a download programs the flash.
    {Command::FinishDownload, "finish_download", kVendorOpcode, kDownloadGroup, 0x83, kNoData, 0, detail::kFlash},
    {Command::Unknown, "unknown", 0, 0, 0, kNoData, 0, detail::kMemory},
}};

constexpr const CommandRow& RowOf(Command command) { return kCommandTable[static_cast<std::size_t>(command)]; }

// Which command a command block carries (bytes 0..2 decide).
constexpr Command ClassifyCommand(const std::uint8_t* cdb) {
  for (const CommandRow& row : kCommandTable) {
    if (row.Kind == Command::Unknown) break;
    if (cdb[0] != row.Opcode) continue;
    if (row.Opcode != kVendorOpcode || (cdb[1] == row.Group && cdb[2] == row.Operation)) return row.Kind;
  }
  return Command::Unknown;
}

// The name used in configuration files and trace files, e.g. "write_memory".
constexpr std::string_view CommandName(Command command) { return RowOf(command).Name; }

constexpr std::optional<Command> CommandFromName(std::string_view name) {
  for (const CommandRow& row : kCommandTable) {
    if (row.Name == name) return row.Kind;
  }
  return std::nullopt;
}

// The kernel's time-out for the command in the block.
constexpr std::chrono::seconds CommandTimeout(const std::uint8_t* cdb) { return RowOf(ClassifyCommand(cdb)).Timeout; }

namespace detail {
constexpr bool RowsInCommandOrder() {
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    if (static_cast<std::size_t>(kCommandTable[i].Kind) != i) return false;
  }
  return true;
}
}  // namespace detail
static_assert(detail::RowsInCommandOrder(), "row i of the command table must describe Command(i)");

}  // namespace scsicmd
