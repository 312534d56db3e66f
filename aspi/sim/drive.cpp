// The order in which a simulated drive answers a command: a request the host
// adapter cannot carry out never reaches the drive; a drive that stopped
// answering or has a fault armed fails it (or, for a short answer, marks how
// many bytes it will move); a drive restarting after programming reports
// that; a drive in its loader state knows only part of the command set;
// everything else is carried out.
#include "aspi/sim/drive.h"

#include <algorithm>

#include "aspi/sim/digest.h"

namespace aspisim {

namespace {

enum class Direction { None, In, Out };

Direction DirectionOf(Command command) {
  switch (command) {
    case Command::Inquiry:
    case Command::ReadFlashSize:
    case Command::ReadIdentification:
    case Command::ReadDriveInfo:
    case Command::ReadSettingsPage:
    case Command::ReadMemory:
      return Direction::In;
    case Command::WriteSettingsPage:
    case Command::WriteMemory:
      return Direction::Out;
    default:
      return Direction::None;
  }
}

// What the loader, which only takes a new firmware, does not know.
bool IsIdentityCommand(Command command) {
  return command == Command::ReadIdentification || command == Command::ReadDriveInfo ||
         command == Command::ReadSettingsPage || command == Command::WriteSettingsPage;
}

std::uint32_t Saturating(std::uint32_t count) { return count == kForever ? count : count + 1; }

}  // namespace

Outcome FailureOutcome(const FailureConfig& failure) {
  Outcome outcome;
  switch (failure.kind) {
    case FailureConfig::Kind::Status:
      outcome.status = failure.status;
      outcome.haStat = failure.haStat;
      outcome.targStat = failure.targStat;
      break;
    case FailureConfig::Kind::CheckCondition:
      outcome = Outcome::CheckCondition(failure.sense);
      outcome.haStat = failure.haStat;
      break;
    case FailureConfig::Kind::NeverCompletes:
      outcome.status = SS_PENDING;
      outcome.neverCompletes = true;
      break;
    case FailureConfig::Kind::ShortAnswer:
      // Not a failure: the drive carries the command out (Execute).
      break;
  }
  return outcome;
}

SimulatedDrive::SimulatedDrive(const DeviceConfig& config)
    : config_(config),
      loaderState_(config.loaderState),
      revision_(config.revision),
      settingsPage_(config.settingsPage),
      memory_(kMemorySize, config.flashFill),
      flash_(kMemorySize, config.flashFill),
      becomingReadyLeft_(config.disc == Disc::BecomingReady ? config.becomingReadyCalls : 0) {}

std::string SimulatedDrive::Revision() const { return std::string(revision_.begin(), revision_.end()); }

std::uint64_t SimulatedDrive::FlashDigest(std::uint32_t offset, std::uint32_t length) const {
  return flash_.Digest(offset, length);
}

Outcome SimulatedDrive::Execute(const Request& request) {
  const Command command = ClassifyCommand(request.cdb.data());
  if (auto fault = TransportFault(command, request)) return *fault;
  calls_[static_cast<std::size_t>(command)] = Saturating(calls_[static_cast<std::size_t>(command)]);
  totalCalls_ = Saturating(totalCalls_);
  std::uint32_t moveAtMost = kForever;
  if (const FailureConfig* failure = InjectedFailure(command)) {
    if (failure->carriedOut) {
      // The drive acts on the command; what it answered never arrives, and
      // neither do the bytes of a read.
      CarryOut(command, request, DirectionOf(command) == Direction::In ? 0 : kForever);
      return FailureOutcome(*failure);
    }
    if (failure->kind != FailureConfig::Kind::ShortAnswer) return FailureOutcome(*failure);
    moveAtMost = failure->moved;
  }
  return CarryOut(command, request, moveAtMost);
}

Outcome SimulatedDrive::CarryOut(Command command, const Request& request, std::uint32_t moveAtMost) {
  if (auto restarting = RestartAnswer(command)) return *restarting;
  if (loaderState_ && !config_.loaderAnswersIdentity && IsIdentityCommand(command))
    return Outcome::CheckCondition(sense::kInvalidCommand);
  return Dispatch(command, request, moveAtMost);
}

// The host adapter moves data only in the direction the request names; a
// transfer against the command's own direction is an overrun or underrun
// before the drive takes part. Commands without data ignore the buffer.
std::optional<Outcome> SimulatedDrive::TransportFault(Command command, const Request& request) const {
  if (request.bufLen == 0) return std::nullopt;
  const bool in = (request.flags & SRB_DIR_IN) != 0;
  const bool out = (request.flags & SRB_DIR_OUT) != 0;
  const Direction direction = DirectionOf(command);
  const bool wrong = (direction == Direction::In && (!in || out)) || (direction == Direction::Out && (!out || in));
  if (!wrong) return std::nullopt;
  Outcome outcome;
  outcome.status = SS_ERR;
  outcome.haStat = HASTAT_DO_DU;
  return outcome;
}

const FailureConfig* SimulatedDrive::InjectedFailure(Command command) {
  if (!stopped_ && config_.stopAnswering && config_.stopAnswering->command == command &&
      Calls(command) >= config_.stopAnswering->fromCall)
    stopped_ = true;
  if (stopped_) return &config_.stopAnswering->failure;
  for (const FaultConfig& fault : config_.faults) {
    if (fault.command && *fault.command != command) continue;
    const std::uint32_t call = fault.command ? Calls(command) : totalCalls_;
    if (call < fault.fromCall) continue;
    if (fault.calls != kForever && call - fault.fromCall >= fault.calls) continue;
    return &fault.failure;
  }
  return nullptr;
}

// After programming, the drive comes back through a power-on reset. INQUIRY
// is answered throughout, as SCSI targets answer it even with a unit
// attention pending; every other command reports the restart first.
std::optional<Outcome> SimulatedDrive::RestartAnswer(Command command) {
  if (command == Command::Inquiry) return std::nullopt;
  if (unitAttentionLeft_ != 0) {
    if (unitAttentionLeft_ != kForever) --unitAttentionLeft_;
    return Outcome::CheckCondition(sense::kPowerOnReset);
  }
  if (notReadyLeft_ != 0) {
    --notReadyLeft_;
    return Outcome::CheckCondition(sense::kBecomingReady);
  }
  return std::nullopt;
}

// A short answer delivers no more of a data-in than moveAtMost, as if the
// request had allowed no more; a data-out is checked as sent and then only
// its first moveAtMost bytes are taken. GOOD either way: only the count tells.
Outcome SimulatedDrive::Dispatch(Command command, const Request& request, std::uint32_t moveAtMost) {
  Request in = request;
  in.bufLen = std::min(request.bufLen, moveAtMost);
  switch (command) {
    case Command::Inquiry: return Inquiry(in);
    case Command::TestUnitReady:
    case Command::StartStopUnit: return Readiness();
    case Command::PreventAllowMediumRemoval: return PreventAllow(request);
    case Command::ReadFlashSize: return ReadFlashSize(in);
    case Command::ReadIdentification: return ReadIdentification(in);
    case Command::ReadDriveInfo: return ReadDriveInfo(in);
    case Command::ReadSettingsPage: return ReadSettingsPage(in);
    case Command::WriteSettingsPage: return WriteSettingsPage(request, moveAtMost);
    case Command::ReadMemory: return ReadMemory(in);
    case Command::WriteMemory: return WriteMemory(request, moveAtMost);
    case Command::ProgramFlash: return ProgramFlash(request);
    case Command::FinishDownload: return FinishDownload();
    case Command::Unknown: break;
  }
  return Outcome::CheckCondition(sense::kInvalidCommand);
}

// TEST UNIT READY and START STOP UNIT answer alike: ready with a disc, "medium
// not present" without one, and "becoming ready" while a disc spins up.
Outcome SimulatedDrive::Readiness() {
  switch (config_.disc) {
    case Disc::Present: return Outcome::Good();
    case Disc::Absent: return Outcome::CheckCondition(sense::kMediumNotPresent);
    case Disc::BecomingReady:
      if (becomingReadyLeft_ == 0) return Outcome::Good();
      --becomingReadyLeft_;
      return Outcome::CheckCondition(sense::kBecomingReady);
  }
  return Outcome::Good();
}

Outcome SimulatedDrive::PreventAllow(const Request& request) {
  mediumRemovalPrevented_ = (request.cdb[4] & 0x03) != 0;
  return Outcome::Good();
}

}  // namespace aspisim
