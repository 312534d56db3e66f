// The commands the drives of this program are sent: the four standard ones and the
// maker's nine vendor-unique ones, plus everything else as "unknown".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace aspifront {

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

// Which command a command block carries (bytes 0..2 decide).
Command ClassifyCommand(const std::uint8_t* cdb);

// The name used in configuration files and trace files, e.g. "write_memory".
std::string_view CommandName(Command command);
std::optional<Command> CommandFromName(std::string_view name);

}  // namespace aspifront
