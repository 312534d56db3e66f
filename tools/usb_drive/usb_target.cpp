#include "usb_target.h"

#include <algorithm>
#include <cstring>

#include "aspi/front/commands.h"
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
  const std::uint32_t expected = Expected(cbw);
  Request request;
  request.cdbLength = cbw.cbLength;
  request.cdb = cbw.cb;
  request.flags = cbw.direction == Direction::In ? SRB_DIR_IN : cbw.direction == Direction::Out ? SRB_DIR_OUT : 0;
  request.buffer = data.data();
  // What a data-in command may fill, and what a data-out command carries.
  request.bufLen = cbw.direction == Direction::In ? std::min<std::uint32_t>(expected, static_cast<std::uint32_t>(data.size()))
                                                  : dataOutReceived;

  if (tooLarge) return Answer(cbw, Outcome::CheckCondition(aspifront::FixedSense(0x05, 0x24, 0x00)), 0);

  if (cbw.cb[0] == kRequestSense) {
    ++kernelCommands_;
    // The sense of the last failed command, once (the answer clears it);
    // fixed format, 18 bytes, as the model made it.
    const aspifront::SenseBytes sense = lastSense_;
    const std::uint32_t count = std::min<std::uint32_t>({static_cast<std::uint32_t>(sense.size()), cbw.cb[4], request.bufLen});
    if (count != 0) std::memcpy(data.data(), sense.data(), count);
    return Answer(cbw, Outcome::Good(count), 0);
  }

  if (!IsProgramCommand(cbw.cb.data(), cbw.cbLength)) {
    ++kernelCommands_;
    return Answer(cbw, AnswerKernelCommand(request, identity_()), 0);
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

  const Outcome outcome = device_.Execute(request);
  // A drive may take fewer bytes of a data-out than came and still report
  // GOOD; what it did not take is the residue, as a bridge reports it.
  const std::uint32_t taken = cbw.direction == Direction::Out ? std::min(outcome.dataOutLength, dataOutReceived) : 0;
  TargetAnswer answer = Answer(cbw, outcome, taken);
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

// How an outcome travels on this transport. GOOD passes with the residue of
// what did not move; CHECK CONDITION fails, nothing moves, and the sense waits
// for the host's REQUEST SENSE. A failure the model reports with a plain
// status (an injected host adapter status, a transfer against the command's
// direction) has no SCSI status to travel in: the device reports a phase
// error, after which the host resets it.
TargetAnswer UsbScsiTarget::Answer(const CommandBlockWrapper& cbw, const Outcome& outcome, std::uint32_t taken) {
  const std::uint32_t expected = Expected(cbw);
  TargetAnswer answer;
  if (outcome.neverCompletes) {
    answer.holdForever = true;
    return answer;
  }
  if (outcome.status == SS_COMP) {
    lastSense_ = NoSense();
    answer.status = CswStatus::Passed;
    if (cbw.direction == Direction::In) {
      answer.dataIn = std::min(outcome.dataInLength, expected);
      answer.residue = expected - answer.dataIn;
    } else if (cbw.direction == Direction::Out) {
      answer.residue = expected - std::min(taken, expected);
    }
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
