/*
 * Holds the installed adapters and their drives under one mutex and answers the shared front
 * through the Backend methods. Configure, Reset and Disable all pass through Apply, which stops
 * the completion worker, rebuilds the installation under the lock, clears the trace, and restarts
 * the worker only when some drive delays completions. Route decides a request's status and delay
 * before Execute runs it on the matching drive.
 */
#include "aspi/sim/manager.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "aspi/sim/config_parser.h"
#include "aspi/sim/simulator.h"

namespace aspisim {

// A function-local static, built on the first call; its constructor installs the default drives
// through Reset.
Manager& Manager::Instance() {
  static Manager manager;
  return manager;
}

Manager::Manager() { Reset(); }

Manager::~Manager() { front_.StopWorker(); }

std::string Manager::Configure(std::string_view json) {
  SimConfig config;
  const std::string error = ParseConfig(json, config);
  Apply(error.empty() ? &config : nullptr);
  return error;
}

void Manager::Apply(const SimConfig* config) {
  // No request may be in flight across the change: queued ones complete now,
  // waiting ones are aborted, and the thread ends.
  front_.StopWorker();
  bool delays = false;
  {
    std::lock_guard lock(mutex_);
    Install(config);
    // Checked under the same lock as Install, so only the new drives are considered; with no
    // delaying drive the worker stays stopped after Apply.
    delays = std::any_of(adapters_.begin(), adapters_.end(), [](const Adapter& adapter) {
      return std::any_of(adapter.devices.begin(), adapter.devices.end(),
                         [](const auto& drive) { return DelaysCompletions(drive->Config()); });
    });
  }
  // Cleared after the old drives are gone, so no entry from the old installation survives the
  // change.
  front_.ClearTrace();
  if (delays) front_.StartWorker();
}

// The default set is parsed once: tests and fuzzers reset the simulator
// thousands of times a second.
void Manager::Reset() {
  static const SimConfig defaults = [] {
    SimConfig config;
    ParseConfig(DefaultConfiguration(), config);
    return config;
  }();
  Apply(&defaults);
}

// A null config leaves no adapters, usable_ false and no support count, so Support answers
// SS_NO_ASPI and AdapterExists is false for every index.
void Manager::Install(const SimConfig* config) {
  adapters_.clear();
  usable_ = config != nullptr;
  supportCount_.reset();
  supportStatus_ = SS_COMP;
  if (config == nullptr) return;
  supportCount_ = config->supportCount;
  supportStatus_ = config->supportStatus;
  for (const AdapterConfig& adapterConfig : config->adapters) {
    Adapter& adapter = adapters_.emplace_back();
    adapter.config = adapterConfig;
    for (const DeviceConfig& device : adapterConfig.devices)
      adapter.devices.push_back(std::make_unique<SimulatedDrive>(device));
  }
}

// The caller must hold mutex_. Returns the first drive whose target and lun both match, or null
// when the manager is unusable or the adapter index is out of range.
SimulatedDrive* Manager::Find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  if (!AdapterExists(adapter)) return nullptr;
  for (const auto& drive : adapters_[adapter].devices) {
    if (drive->Config().target == target && drive->Config().lun == lun) return drive.get();
  }
  return nullptr;
}

SimulatedDrive* Manager::FindDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  std::lock_guard lock(mutex_);
  return Find(adapter, target, lun);
}

// A manager whose configuration failed offers nothing; its status says that
// no adapter exists.
std::uint32_t Manager::Support() {
  std::lock_guard lock(mutex_);
  // With no configured count the number of adapters is used, e.g. two adapters give
  // (supportStatus_ << 8) | 2.
  const std::uint32_t count = supportCount_.value_or(static_cast<std::uint8_t>(adapters_.size()));
  return usable_ ? (std::uint32_t{supportStatus_} << 8) | count : std::uint32_t{SS_NO_ASPI} << 8;
}

aspifront::AdapterAnswer Manager::HostAdapter(std::uint8_t adapter) {
  std::lock_guard lock(mutex_);
  aspifront::AdapterAnswer answer;
  // The count is filled in even for an adapter index that does not exist; only status and the
  // adapter fields stay at their defaults.
  if (usable_) answer.count = supportCount_.value_or(static_cast<std::uint8_t>(adapters_.size()));
  if (!AdapterExists(adapter)) return answer;
  const AdapterConfig& config = adapters_[adapter].config;
  answer.status = SS_COMP;
  answer.scsiId = config.scsiId;
  std::memcpy(answer.identifier.data(), config.identifier.data(), answer.identifier.size());
  answer.maxTargets = config.maxTargets;
  answer.reportsResidualCount = config.reportsResidualCount;
  return answer;
}

aspifront::DeviceAnswer Manager::Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  std::lock_guard lock(mutex_);
  aspifront::DeviceAnswer answer;
  if (!AdapterExists(adapter)) return answer;
  // An existing adapter without the drive answers SS_NO_DEVICE, while a missing adapter keeps the
  // answer's default status.
  answer.status = SS_NO_DEVICE;
  if (const SimulatedDrive* drive = Find(adapter, target, lun)) {
    answer.status = SS_COMP;
    answer.type = drive->Config().type;
  }
  return answer;
}

aspifront::Routing Manager::Route(const Request& request) {
  std::lock_guard lock(mutex_);
  aspifront::Routing routing;
  if (!AdapterExists(request.adapter)) {
    routing.status = SS_INVALID_HA;
    return routing;
  }
  routing.reportsResidualCount = adapters_[request.adapter].config.reportsResidualCount;
  if (const SimulatedDrive* drive = Find(request.adapter, request.target, request.lun)) {
    // The request is marked for the worker only when the drive's configured delay for this command
    // class is non-zero.
    routing.delay = CompletionDelay(drive->Config(), ClassifyCommand(request.cdb.data()));
    routing.onWorker = routing.delay.count() != 0;
  } else {
    routing.status = SS_NO_DEVICE;
    routing.haStat = HASTAT_SEL_TO;
  }
  return routing;
}

Outcome Manager::Execute(const Request& request) {
  std::lock_guard lock(mutex_);
  SimulatedDrive* drive = Find(request.adapter, request.target, request.lun);
  // Routed before, and the installation does not change while requests run.
  if (drive == nullptr) return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
  // The drive as any SCSI device is reached: the USB front uses the same door.
  ScsiDevice& device = *drive;
  // Runs with mutex_ held, so drive commands are serialized with lookups and with reconfiguration.
  return device.Execute(request);
}

}  // namespace aspisim
