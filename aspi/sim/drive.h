// One simulated ZOV CD/DVD drive: its identity records, settings page 7, a
// 2 MiB download memory and the flash programmed from it, the loader state,
// the restart after programming, the disc, and the faults it was told to show.
// Execute carries out one command; the rest lets tests look inside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "aspi/sim/commands.h"
#include "aspi/sim/config.h"
#include "aspi/sim/paged_memory.h"
#include "aspi/sim/scsi_device.h"
#include "aspi/sim/sense.h"
#include "aspi/front/request.h"

namespace aspisim {

inline constexpr std::size_t kInquiryDataSize = 36;
inline constexpr std::size_t kIdentificationSize = 84;
inline constexpr std::size_t kDriveInfoSize = 50;
inline constexpr std::size_t kFlashSizeRecordSize = 4;
inline constexpr std::uint16_t kSettingsPageNumber = 7;

using aspifront::Outcome;
using aspifront::Request;

// How a command that an injected fault fails ends.
Outcome FailureOutcome(const FailureConfig& failure);

// A range of the download memory that ProgramFlash or FinishDownload copied
// into the flash.
struct ProgrammedRange {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  std::uint8_t mode = 0;
  Command command = Command::ProgramFlash;
};

class SimulatedDrive final : public ScsiDevice {
 public:
  explicit SimulatedDrive(const DeviceConfig& config);

  // Carries out one command: data-in goes into request.buffer (never more
  // than bufLen bytes), data-out is read from it (exactly bufLen bytes, unless
  // a fault tells the drive to take fewer).
  Outcome Execute(const Request& request) override;

  // Looking inside. Call them while no command to this drive is pending.
  const DeviceConfig& Config() const { return config_; }
  bool InLoaderState() const { return loaderState_; }
  std::string Revision() const;
  std::array<std::uint8_t, kInquiryDataSize> InquiryData() const;
  const std::array<std::uint8_t, kSettingsPageSize>& SettingsPage() const { return settingsPage_; }
  const PagedMemory& Memory() const { return memory_; }
  const PagedMemory& Flash() const { return flash_; }
  // FNV-1a 64 of flash bytes offset .. offset + length - 1 (clipped to the flash).
  std::uint64_t FlashDigest(std::uint32_t offset, std::uint32_t length) const;
  std::uint32_t ProgramCount() const { return programCount_; }
  std::optional<ProgrammedRange> LastProgrammed() const { return lastProgrammed_; }
  std::uint32_t SettingsPageWrites() const { return settingsPageWrites_; }
  bool MediumRemovalPrevented() const { return mediumRemovalPrevented_; }
  bool Restarting() const { return unitAttentionLeft_ != 0 || notReadyLeft_ != 0; }
  bool StoppedAnswering() const { return stopped_; }
  // Calls that reached the drive (malformed requests do not).
  std::uint32_t Calls(Command command) const { return calls_[static_cast<std::size_t>(command)]; }
  std::uint32_t TotalCalls() const { return totalCalls_; }

 private:
  std::optional<Outcome> TransportFault(Command command, const Request& request) const;
  // The fault or dead drive that answers this call, if any.
  const FailureConfig* InjectedFailure(Command command);
  std::optional<Outcome> RestartAnswer(Command command);
  // What the drive does with a command no fault stops: the restart and the
  // loader answer first, then the command itself.
  Outcome CarryOut(Command command, const Request& request, std::uint32_t moveAtMost);
  Outcome Dispatch(Command command, const Request& request, std::uint32_t moveAtMost);

  Outcome Inquiry(const Request& request);
  Outcome Readiness();
  Outcome PreventAllow(const Request& request);
  Outcome ReadFlashSize(const Request& request);
  Outcome ReadIdentification(const Request& request);
  Outcome ReadDriveInfo(const Request& request);
  Outcome ReadSettingsPage(const Request& request);
  Outcome WriteSettingsPage(const Request& request, std::uint32_t takeAtMost);
  Outcome ReadMemory(const Request& request);
  Outcome WriteMemory(const Request& request, std::uint32_t takeAtMost);
  Outcome ProgramFlash(const Request& request);
  Outcome FinishDownload();
  void Program(std::uint32_t offset, std::uint32_t length, std::uint8_t mode, Command command);

  DeviceConfig config_;
  bool loaderState_;
  std::array<std::uint8_t, 4> revision_;
  std::array<std::uint8_t, kSettingsPageSize> settingsPage_;
  PagedMemory memory_;
  PagedMemory flash_;
  // The span of memory written since the last programming, for FinishDownload.
  std::uint32_t downloadBegin_ = 0;
  std::uint32_t downloadEnd_ = 0;
  std::uint32_t programCount_ = 0;
  std::optional<ProgrammedRange> lastProgrammed_;
  std::uint32_t settingsPageWrites_ = 0;
  bool mediumRemovalPrevented_ = false;
  std::uint32_t becomingReadyLeft_;
  std::uint32_t unitAttentionLeft_ = 0;
  std::uint32_t notReadyLeft_ = 0;
  bool stopped_ = false;
  std::array<std::uint32_t, kCommandKinds> calls_{};
  std::uint32_t totalCalls_ = 0;
};

}  // namespace aspisim
