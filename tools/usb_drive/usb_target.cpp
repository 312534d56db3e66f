#include "usb_target.h"

#include <algorithm>
#include <cstring>

#include "aspi/front/commands.h"
#include "bulk_only_cases.h"
#include "kernel_commands.h"

namespace usbdrive {

namespace {

using aspifront::Outcome;
using aspifront::Request;
using aspisim::Command;
using aspisim::kForever;

constexpr std::uint8_t kRequestSense = 0x03;

bool Programs(Command command) { return command == Command::ProgramFlash || command == Command::FinishDownload; }

std::uint32_t Expected(const CommandBlockWrapper& cbw) { return cbw.direction == Direction::None ? 0 : cbw.dataLength; }

std::uint32_t Big16(const std::uint8_t* bytes) { return (std::uint32_t{bytes[0]} << 8) | bytes[1]; }

// How many bytes a write means to take: its command block says, the settings
// page in bytes 7-8, a chunk of the download memory in bytes 8-9.
std::uint32_t DataOutLength(Command command, const std::uint8_t* cdb) {
  switch (command) {
    case Command::WriteSettingsPage: return Big16(&cdb[7]);
    case Command::WriteMemory: return Big16(&cdb[8]);
    default: return 0;
  }
}

}  // namespace

aspifront::SenseBytes NoSense() { return aspifront::FixedSense(0x00, 0x00, 0x00); }

UsbScsiTarget::UsbScsiTarget(aspisim::ScsiDevice& device, const aspisim::DeviceConfig& config,
                             std::function<InquiryBytes()> identity)
    : device_(device), behaviour_(config.usb), identity_(std::move(identity)), lastSense_(NoSense()) {
  for (std::size_t kind = 0; kind < aspisim::kCommandKinds; ++kind) {
    modelTime_[kind] = std::chrono::duration_cast<std::chrono::milliseconds>(
        aspisim::CompletionDelay(config, static_cast<Command>(kind)));
  }
}

void UsbScsiTarget::Reset() { lastSense_ = NoSense(); }

// The longer of the drive model's own time for the command and a hold the
// bus behaviour names for this call.
std::chrono::milliseconds UsbScsiTarget::HoldFor(Command command, std::uint32_t call) const {
  std::chrono::milliseconds time = modelTime_[static_cast<std::size_t>(command)];
  for (const aspisim::UsbHoldConfig& hold : behaviour_.holds) {
    if (hold.command != command || call < hold.fromCall) continue;
    if (hold.calls != kForever && call - hold.fromCall >= hold.calls) continue;
    return std::max(time, std::chrono::milliseconds(hold.milliseconds));
  }
  return time;
}

TargetAnswer UsbScsiTarget::Execute(const CommandBlockWrapper& cbw, std::span<std::uint8_t> data,
                                    std::uint32_t dataOutReceived, bool tooLarge) {
  const DataExpectation host{cbw.direction, Expected(cbw)};
  Request request;
  request.cdbLength = cbw.cbLength;
  request.cdb = cbw.cb;
  request.buffer = data.data();

  // Refused before anything looks at it: the device moves nothing.
  if (tooLarge) return Answer(host, Outcome::CheckCondition(aspifront::FixedSense(0x05, 0x24, 0x00)), {});

  // What the device means to move is the command's business, not the
  // host's: a data-in command is answered into the whole buffer, and the
  // transport then sends what the host takes (the thirteen cases).
  if (cbw.cb[0] == kRequestSense) {
    ++kernelCommands_;
    // The sense of the last failed command, once (the answer clears it);
    // fixed format, 18 bytes, as the model made it.
    const aspifront::SenseBytes sense = lastSense_;
    const std::uint32_t count = std::min<std::uint32_t>(static_cast<std::uint32_t>(sense.size()), cbw.cb[4]);
    if (count != 0) std::memcpy(data.data(), sense.data(), count);
    return Answer(host, Outcome::Good(count), {Direction::In, count});
  }

  if (!IsProgramCommand(cbw.cb.data(), cbw.cbLength)) {
    ++kernelCommands_;
    request.flags = SRB_DIR_IN;
    request.bufLen = static_cast<std::uint32_t>(data.size());
    const Outcome outcome = AnswerKernelCommand(request, identity_());
    return Answer(host, outcome, {Direction::In, outcome.dataInLength});
  }

  ++programCommands_;
  const Command command = aspifront::ClassifyCommand(cbw.cb.data());
  auto& calls = calls_[static_cast<std::size_t>(command)];
  if (calls != kForever) ++calls;

  if (behaviour_.leaveDuring && behaviour_.leaveDuring->command == command &&
      calls == behaviour_.leaveDuring->fromCall) {
    TargetAnswer answer;
    answer.programCommand = true;
    answer.leave = TargetAnswer::Leave::BeforeAnswer;
    answer.returnAfterMs = behaviour_.leaveDuring->returnAfterMilliseconds;
    return answer;
  }

  Outcome outcome;
  DataExpectation device;
  switch (scsicmd::RowOf(command).Direction) {
    case SRB_DIR_IN:
      request.flags = SRB_DIR_IN;
      request.bufLen = static_cast<std::uint32_t>(data.size());
      outcome = device_.Execute(request);
      device = {Direction::In, outcome.dataInLength};
      break;
    case SRB_DIR_OUT: {
      const DataPhase planned = PlanDataPhase(host, {Direction::Out, DataOutLength(command, cbw.cb.data())});
      if (!planned.carriedOut || dataOutReceived < planned.uses) {
        // The drive would need bytes the host does not send (or sent less
        // than it announced): it never acts on part of a write.
        lastSense_ = NoSense();
        TargetAnswer answer;
        answer.status = CswStatus::PhaseError;
        answer.residue = planned.residue;
        answer.programCommand = true;
        answer.sense = lastSense_;
        return answer;
      }
      request.flags = SRB_DIR_OUT;
      request.bufLen = planned.uses;
      outcome = device_.Execute(request);
      // A drive may take fewer bytes than it named and still report GOOD;
      // what it did not take is the residue, as a bridge reports it.
      device = {Direction::Out, std::min(outcome.dataOutLength, request.bufLen)};
      break;
    }
    default:
      request.flags = 0;
      request.bufLen = 0;
      outcome = device_.Execute(request);
      break;
  }
  TargetAnswer answer = Answer(host, outcome, device);
  answer.programCommand = true;
  answer.hold = HoldFor(command, calls);
  if (answer.status == CswStatus::Passed && Programs(command) && behaviour_.leaveAfterProgrammingMilliseconds) {
    using Timing = aspisim::UsbConfig::LeaveTiming;
    switch (behaviour_.leaveTiming) {
      case Timing::SecondAfterStatus: answer.leave = TargetAnswer::Leave::AfterAnswer; break;
      case Timing::AtStatus: answer.leave = TargetAnswer::Leave::AtAnswer; break;
      case Timing::BeforeStatus: answer.leave = TargetAnswer::Leave::BeforeAnswer; break;
    }
    answer.returnAfterMs = *behaviour_.leaveAfterProgrammingMilliseconds;
  }
  return answer;
}

// How an outcome travels on this transport. GOOD goes out as the thirteen
// cases say for what the host expected and what the device moved: the
// residue of what did not move, or a phase error where the two disagree.
// CHECK CONDITION fails, nothing moves, and the sense waits for the host's
// REQUEST SENSE. A failure the model reports with a plain status (an
// injected host adapter status) has no SCSI status to travel in: the device
// reports a phase error, after which the host resets it.
TargetAnswer UsbScsiTarget::Answer(DataExpectation host, const Outcome& outcome, DataExpectation device) {
  const std::uint32_t expected = host.direction == Direction::None ? 0 : host.length;
  TargetAnswer answer;
  if (outcome.neverCompletes) {
    answer.holdForever = true;
    return answer;
  }
  if (outcome.status == SS_COMP) {
    lastSense_ = NoSense();
    const DataPhase phase = PlanDataPhase(host, device);
    answer.status = phase.phaseError ? CswStatus::PhaseError : CswStatus::Passed;
    answer.dataIn = phase.sends;
    answer.residue = phase.residue;
  } else if (outcome.hasSense) {
    lastSense_ = outcome.sense;
    answer.status = CswStatus::Failed;
    answer.residue = expected;
  } else {
    lastSense_ = NoSense();
    answer.status = CswStatus::PhaseError;
    answer.residue = expected;
  }
  answer.sense = lastSense_;
  return answer;
}

}  // namespace usbdrive
