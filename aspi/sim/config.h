// The simulated installation as a configuration describes it: host adapters,
// the devices behind them and how each simulated drive behaves. Filled by the
// parser from JSON (config_parser.h); every field starts at the value of the
// built-in default drive.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "aspi/sim/commands.h"
#include "aspi/sim/sense.h"
#include "common/aspi.h"

namespace aspisim {

// A count that never runs out.
inline constexpr std::uint32_t kForever = 0xFFFFFFFFu;

inline constexpr std::size_t kMemorySize = 2u * 1024u * 1024u;
inline constexpr std::size_t kSettingsPageSize = 128;
inline constexpr std::size_t kMaxAdapters = 32;
inline constexpr std::size_t kMaxDevices = 32;
inline constexpr std::size_t kMaxFaultsPerDevice = 16;
inline constexpr std::uint32_t kMaxCompletionDelayMicroseconds = 100000;
// A drive may hold one kind of command for up to an hour: longer than the
// program waits for any command, so that its time limit can be met too.
inline constexpr std::uint32_t kMaxCommandDelayMilliseconds = 3600000;
inline constexpr std::uint32_t kMaxCount = 1000000;
// An hour: the longest a USB drive holds an answer or stays off the bus.
inline constexpr std::uint32_t kMaxUsbMilliseconds = 3600000;
inline constexpr std::size_t kMaxUsbHolds = 16;
// The most a short answer can be told to move: one whole transfer.
inline constexpr std::uint32_t kMaxShortAnswer = 65536;

// How a command fails when a fault or a dead drive answers it.
struct FailureConfig {
  enum class Kind : std::uint8_t {
    Status,          // the given ASPI status, no sense
    CheckCondition,  // SS_ERR, CHECK CONDITION and the given sense bytes
    NeverCompletes,  // stays SS_PENDING until aborted
    ShortAnswer,     // carried out with GOOD, moving at most `moved` bytes (faults only)
  };
  Kind kind = Kind::Status;
  std::uint8_t status = SS_ERR;
  std::uint8_t haStat = HASTAT_OK;
  std::uint8_t targStat = STATUS_GOOD;
  SenseBytes sense{};
  // ShortAnswer: the bytes the command moves at most, in its direction.
  std::uint32_t moved = 0;
  // Status (faults only): the drive carries the command out and only its
  // answer is lost on the way back, as when a drive restarts before the host
  // has its status. Otherwise a failed command has no effect in the drive.
  bool carriedOut = false;
};

// A command (or any command, when command is empty) failing from its
// fromCall-th call on, for calls calls.
struct FaultConfig {
  std::optional<Command> command;
  std::uint32_t fromCall = 1;
  std::uint32_t calls = kForever;
  FailureConfig failure;
};

// The drive stops answering from the fromCall-th call of command on: every
// command after that fails the same way.
struct StopAnsweringConfig {
  Command command = Command::WriteMemory;
  std::uint32_t fromCall = 1;
  FailureConfig failure;
};

// What the drive answers while it restarts after programming its flash:
// unitAttention commands with unit attention (kForever: never ends), then
// notReady commands with "becoming ready".
struct RestartConfig {
  std::uint32_t unitAttention = 1;
  std::uint32_t notReady = 0;
};

enum class Disc : std::uint8_t { Present, Absent, BecomingReady };

// A command of the drive whose answer a USB drive holds back for a while.
struct UsbHoldConfig {
  Command command = Command::ProgramFlash;
  std::uint32_t fromCall = 1;
  std::uint32_t calls = 1;
  std::uint32_t milliseconds = 0;
};

// A USB drive that drops off the bus in the middle of a command: it takes the
// command block (and its data) and leaves without carrying it out.
struct UsbLeaveDuringConfig {
  Command command = Command::WriteMemory;
  std::uint32_t fromCall = 1;
  std::uint32_t returnAfterMilliseconds = kForever;  // kForever: never comes back
};

// What a drive does on a real USB bus (tools/usb_drive, docs/usb-drive.md).
// The in-process manager has no bus: it keeps these and does nothing with them.
struct UsbConfig {
  // After the answer to a successful PROGRAM FLASH or FINISH DOWNLOAD the
  // drive leaves the bus and comes back this much later, as a new device
  // (kForever: it never comes back). Unset: it stays on the bus.
  std::optional<std::uint32_t> leaveAfterProgrammingMilliseconds;
  // When it leaves, around that answer.
  enum class LeaveTiming : std::uint8_t {
    SecondAfterStatus,  // a second after the status went out: the host has taken it
    AtStatus,           // the instant the status went out: the host may not have taken it yet
    BeforeStatus,       // programmed, but gone before the status: the host never gets it
  };
  LeaveTiming leaveTiming = LeaveTiming::SecondAfterStatus;
  std::vector<UsbHoldConfig> holds;
  std::optional<UsbLeaveDuringConfig> leaveDuring;
};

struct DeviceConfig {
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  std::uint8_t type = DTYPE_CDROM;
  // INQUIRY text fields, blank-padded as SCSI pads them.
  std::array<std::uint8_t, 8> vendor{};
  std::array<std::uint8_t, 16> product{};
  std::array<std::uint8_t, 4> revision{};
  std::array<std::uint8_t, 4> revisionAfterUpdate{};
  bool loaderState = false;
  bool loaderAnswersIdentity = false;
  std::uint8_t family = 'D';
  // Zero-padded: a short model name ends at its first zero byte.
  std::array<std::uint8_t, 7> model{};
  std::uint32_t versionBlockOffset = 0;
  std::uint16_t settingsPageLength = kSettingsPageSize;
  std::array<std::uint8_t, kSettingsPageSize> settingsPage{};
  std::uint32_t flashSize = kMemorySize;
  std::uint8_t flashFill = 0xFF;
  RestartConfig restart;
  Disc disc = Disc::Absent;
  std::uint32_t becomingReadyCalls = 0;
  std::uint32_t completionDelayMicroseconds = 0;
  // How long the drive holds a command of each kind, and every other command
  // ("any"), in place of completionDelayMicroseconds: a programming step that
  // takes seconds, as a real drive's does.
  std::array<std::optional<std::uint32_t>, kCommandKinds> commandDelayMilliseconds{};
  std::optional<std::uint32_t> anyCommandDelayMilliseconds;
  std::vector<FaultConfig> faults;
  std::optional<StopAnsweringConfig> stopAnswering;
  UsbConfig usb;
};

struct AdapterConfig {
  std::uint8_t maxTargets = 8;  // HA_Unique[3]; 0 means 8 to the program
  std::uint8_t scsiId = 7;
  std::array<std::uint8_t, 16> identifier{};
  // Whether the adapter advertises and reports the residual byte count, as
  // both of this program's managers do; false plays an older manager.
  bool reportsResidualCount = true;
  std::vector<DeviceConfig> devices;
};

struct SimConfig {
  std::vector<AdapterConfig> adapters;
  // GetASPI32SupportInfo: the adapter count unless overridden, and SS_COMP.
  std::optional<std::uint8_t> supportCount;
  std::uint8_t supportStatus = SS_COMP;
};

// How long the drive takes to complete a command of that kind; zero: within
// the call.
std::chrono::microseconds CompletionDelay(const DeviceConfig& device, Command command);
// Whether any command to the drive completes after the call has returned.
bool DelaysCompletions(const DeviceConfig& device);

// The built-in default drive and adapter, the starting values of every field.
DeviceConfig DefaultDevice();
AdapterConfig DefaultAdapter();

}  // namespace aspisim
