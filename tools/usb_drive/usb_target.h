// One simulated drive as the SCSI target behind a USB mass-storage interface:
// takes the command a Command Block Wrapper carries, hands the program's
// commands to the drive model and answers the kernel's own (kernel_commands),
// keeps the sense of the last failed command for the REQUEST SENSE the host
// sends after it, and says how the transport answers: the status wrapper, the
// data residue, and what the drive does on the bus around the answer (holds
// it back, leaves the bus before or after it). No I/O here.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

#include "aspi/sim/config.h"
#include "aspi/sim/scsi_device.h"
#include "bulk_only.h"
#include "bulk_only_cases.h"

namespace usbdrive {

// The most data one command moves, as for the program's transfer buffer.
inline constexpr std::uint32_t kMaxData = 65536;

using InquiryBytes = std::array<std::uint8_t, 36>;

struct TargetAnswer {
  CswStatus status = CswStatus::Passed;
  // Bytes at the start of the buffer to send in the data-in phase.
  std::uint32_t dataIn = 0;
  std::uint32_t residue = 0;
  // The answer waits this long before its data and status go out; with
  // holdForever it never goes out, until the host resets the device.
  std::chrono::milliseconds hold{0};
  bool holdForever = false;
  // The drive leaves the bus: before it answers (the command is lost, or,
  // for a drive that programmed, only its status), a second after its
  // status wrapper has gone out, or in the instant it has; back after
  // returnAfterMs (aspisim::kForever: never).
  enum class Leave : std::uint8_t { Stay, BeforeAnswer, AfterAnswer, AtAnswer };
  Leave leave = Leave::Stay;
  std::uint32_t returnAfterMs = 0;
  // For the log: whether the command went to the drive model, and the sense
  // the device now keeps for REQUEST SENSE (key byte, code, qualifier).
  bool programCommand = false;
  aspifront::SenseBytes sense{};
};

class UsbScsiTarget {
 public:
  // `config` is the drive's configuration: its behaviour on the bus and how
  // long it takes for each command. `identity` gives the INQUIRY data as the
  // drive would answer it now; the kernel's INQUIRY is answered from it
  // without reaching the model.
  UsbScsiTarget(aspisim::ScsiDevice& device, const aspisim::DeviceConfig& config,
                std::function<InquiryBytes()> identity);

  // Carries out the command of a valid wrapper. For data-out, `data` holds
  // what the host sent (dataOutReceived bytes; tooLarge when the host sent
  // more than kMaxData, which nothing here takes); data-in is written into
  // `data` (kMaxData bytes).
  TargetAnswer Execute(const CommandBlockWrapper& cbw, std::span<std::uint8_t> data, std::uint32_t dataOutReceived,
                       bool tooLarge = false);

  // A Bulk-Only Mass Storage Reset or a bus reset: the device forgets the
  // sense it kept.
  void Reset();

  std::uint32_t ProgramCommands() const { return programCommands_; }
  std::uint32_t KernelCommands() const { return kernelCommands_; }

 private:
  // `device`: what the drive moved or meant to move (its side of the
  // thirteen cases); ignored when the command failed.
  TargetAnswer Answer(DataExpectation host, const aspifront::Outcome& outcome, DataExpectation device);
  std::chrono::milliseconds HoldFor(aspisim::Command command, std::uint32_t call) const;

  aspisim::ScsiDevice& device_;
  aspisim::UsbConfig behaviour_;
  // What the drive model takes for each kind of command (command_delays_ms,
  // completion_delay_us): the bus waits as long before the answer goes out.
  std::array<std::chrono::milliseconds, aspisim::kCommandKinds> modelTime_{};
  std::function<InquiryBytes()> identity_;
  aspifront::SenseBytes lastSense_;
  std::array<std::uint32_t, aspisim::kCommandKinds> calls_{};
  std::uint32_t programCommands_ = 0;
  std::uint32_t kernelCommands_ = 0;
};

// "No sense": what REQUEST SENSE reports when nothing failed.
aspifront::SenseBytes NoSense();

}  // namespace usbdrive
