#include "aspi/sim/manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "aspi/sim/config_parser.h"
#include "aspi/sim/digest.h"
#include "aspi/sim/simulator.h"

namespace aspisim {

namespace {

constexpr char kManagerId[16] = {'A', 'S', 'P', 'I', ' ', 'f', 'o', 'r', ' ', 'W', 'I', 'N', '3', '2', ' ', ' '};

// The requester busy-waits on this byte from its own thread: the final value
// is published after everything else the request carries.
void PublishStatus(SRB_ExecSCSICmd* srb, std::uint8_t status) {
  std::atomic_ref<std::uint8_t>(srb->SRB_Status).store(status, std::memory_order_release);
}

Request Snapshot(const SRB_ExecSCSICmd& srb) {
  Request request;
  request.adapter = srb.SRB_HaId;
  request.target = srb.SRB_Target;
  request.lun = srb.SRB_Lun;
  request.flags = srb.SRB_Flags;
  request.bufLen = srb.SRB_BufLen;
  request.buffer = srb.SRB_BufPointer;
  const std::size_t length = std::min<std::size_t>(srb.SRB_CDBLen, request.cdb.size());
  std::memcpy(request.cdb.data(), srb.CDBByte, length);
  return request;
}

TraceEntry ExecEntry(const Request& request, bool delayed) {
  TraceEntry entry;
  entry.kind = TraceKind::Exec;
  entry.adapter = request.adapter;
  entry.target = request.target;
  entry.lun = request.lun;
  std::copy_n(request.cdb.begin(), entry.cdb.size(), entry.cdb.begin());
  entry.command = ClassifyCommand(request.cdb.data());
  entry.flags = request.flags;
  entry.bufLen = request.bufLen;
  entry.delayed = delayed;
  entry.dataOutDigest = kFnvOffsetBasis;
  entry.dataInDigest = kFnvOffsetBasis;
  return entry;
}

}  // namespace

Manager& Manager::Instance() {
  static Manager manager;
  return manager;
}

Manager::Manager() { Reset(); }

Manager::~Manager() { worker_.Stop(); }

std::string Manager::Configure(std::string_view json) {
  SimConfig config;
  const std::string error = ParseConfig(json, config);
  Apply(error.empty() ? &config : nullptr);
  return error;
}

void Manager::Apply(const SimConfig* config) {
  // No request may be in flight across the change: queued ones complete now,
  // waiting ones are aborted, and the thread ends.
  worker_.Stop();
  std::lock_guard lock(mutex_);
  Install(config);
  trace_.Clear();
  const bool delays = std::any_of(adapters_.begin(), adapters_.end(), [](const Adapter& adapter) {
    return std::any_of(adapter.devices.begin(), adapter.devices.end(),
                       [](const auto& drive) { return drive->Config().completionDelayMicroseconds != 0; });
  });
  if (delays) worker_.Start();
}

void Manager::Reset() { Configure(DefaultConfiguration()); }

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

std::vector<TraceEntry> Manager::TraceEntries() {
  std::lock_guard lock(mutex_);
  return trace_.Entries();
}

void Manager::ClearTrace() {
  std::lock_guard lock(mutex_);
  trace_.Clear();
}

void Manager::SetTraceEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  trace_.SetEnabled(enabled);
}

std::string Manager::SetTraceFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  return trace_.SetFile(path);
}

// A manager whose configuration failed offers nothing; its status says that
// no adapter exists.
std::uint32_t Manager::SupportInfo() {
  std::lock_guard lock(mutex_);
  const std::uint32_t count = supportCount_.value_or(static_cast<std::uint8_t>(adapters_.size()));
  const std::uint32_t info = usable_ ? (std::uint32_t{supportStatus_} << 8) | count : std::uint32_t{SS_NO_ASPI} << 8;
  TraceEntry entry;
  entry.kind = TraceKind::SupportInfo;
  entry.status = static_cast<std::uint8_t>(info >> 8);
  entry.supportInfo = info;
  trace_.Append(entry);
  return info;
}

std::uint32_t Manager::Send(void* srb) {
  if (srb == nullptr) return SS_INVALID_SRB;
  auto* header = static_cast<SRB_Header*>(srb);
  switch (header->SRB_Cmd) {
    case SC_HA_INQUIRY: return HaInquiry(*static_cast<SRB_HAInquiry*>(srb));
    case SC_GET_DEV_TYPE: return GetDevType(*static_cast<SRB_GDEVBlock*>(srb));
    case SC_EXEC_SCSI_CMD: return Execute(*static_cast<SRB_ExecSCSICmd*>(srb));
    case SC_ABORT_SRB: return Abort(*static_cast<SRB_Abort*>(srb));
    default: return Refuse(*header);
  }
}

std::uint32_t Manager::HaInquiry(SRB_HAInquiry& srb) {
  std::lock_guard lock(mutex_);
  std::uint8_t status = SS_INVALID_HA;
  if (usable_) srb.HA_Count = supportCount_.value_or(static_cast<std::uint8_t>(adapters_.size()));
  if (AdapterExists(srb.SRB_HaId)) {
    const AdapterConfig& config = adapters_[srb.SRB_HaId].config;
    srb.HA_SCSI_ID = config.scsiId;
    std::memcpy(srb.HA_ManagerId, kManagerId, sizeof srb.HA_ManagerId);
    std::memcpy(srb.HA_Identifier, config.identifier.data(), sizeof srb.HA_Identifier);
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    srb.HA_Unique[3] = config.maxTargets;
    // Bytes 4..7, little-endian: the largest transfer, 64 KiB.
    srb.HA_Unique[6] = 0x01;
    status = SS_COMP;
  }
  srb.SRB_Status = status;
  TraceEntry entry;
  entry.kind = TraceKind::HaInquiry;
  entry.adapter = srb.SRB_HaId;
  entry.status = status;
  trace_.Append(entry);
  return status;
}

std::uint32_t Manager::GetDevType(SRB_GDEVBlock& srb) {
  std::lock_guard lock(mutex_);
  std::uint8_t status = SS_INVALID_HA;
  if (AdapterExists(srb.SRB_HaId)) {
    status = SS_NO_DEVICE;
    if (const SimulatedDrive* drive = Find(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun)) {
      srb.SRB_DeviceType = drive->Config().type;
      status = SS_COMP;
    }
  }
  srb.SRB_Status = status;
  TraceEntry entry;
  entry.kind = TraceKind::GetDevType;
  entry.adapter = srb.SRB_HaId;
  entry.target = srb.SRB_Target;
  entry.lun = srb.SRB_Lun;
  entry.status = status;
  entry.deviceType = status == SS_COMP ? srb.SRB_DeviceType : 0;
  trace_.Append(entry);
  return status;
}

std::uint32_t Manager::Execute(SRB_ExecSCSICmd& srb) {
  const Request request = Snapshot(srb);
  std::lock_guard lock(mutex_);
  Outcome outcome;
  SimulatedDrive* drive = nullptr;
  if (srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof srb.CDBByte ||
      (srb.SRB_BufLen != 0 && srb.SRB_BufPointer == nullptr)) {
    outcome.status = SS_INVALID_SRB;
  } else if (!AdapterExists(srb.SRB_HaId)) {
    outcome.status = SS_INVALID_HA;
  } else if ((drive = Find(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun)) == nullptr) {
    outcome.status = SS_NO_DEVICE;
    outcome.haStat = HASTAT_SEL_TO;
  }
  if (drive == nullptr) {
    Finish(&srb, request, outcome, false);
    return outcome.status;
  }

  CompletionWorker::Item item{&srb, request, drive, {}};
  if (const std::uint32_t delay = drive->Config().completionDelayMicroseconds; delay != 0) {
    PublishStatus(&srb, SS_PENDING);
    item.due = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
    if (worker_.Submit(item)) return SS_PENDING;
    // More requests outstanding than the worker holds: refused at once.
    outcome.status = SS_ABORTED;
    Finish(&srb, request, outcome, false);
    return outcome.status;
  }
  outcome = drive->Execute(request);
  if (outcome.neverCompletes) {
    PublishStatus(&srb, SS_PENDING);
    if (worker_.Park(item)) return SS_PENDING;
    FinishAborted(item);
    return SS_ABORTED;
  }
  Finish(&srb, request, outcome, false);
  return outcome.status;
}

std::uint32_t Manager::Abort(SRB_Abort& srb) {
  std::lock_guard lock(mutex_);
  if (const auto item = worker_.Remove(srb.SRB_ToAbort)) FinishAborted(*item);
  srb.SRB_Status = SS_COMP;
  TraceEntry entry;
  entry.kind = TraceKind::Abort;
  entry.adapter = srb.SRB_HaId;
  entry.status = SS_COMP;
  trace_.Append(entry);
  return SS_COMP;
}

std::uint32_t Manager::Refuse(SRB_Header& srb) {
  std::lock_guard lock(mutex_);
  srb.SRB_Status = SS_INVALID_CMD;
  TraceEntry entry;
  entry.kind = TraceKind::Other;
  entry.adapter = srb.SRB_HaId;
  entry.status = SS_INVALID_CMD;
  trace_.Append(entry);
  return SS_INVALID_CMD;
}

void Manager::Finish(SRB_ExecSCSICmd* srb, const Request& request, const Outcome& outcome, bool delayed) {
  srb->SRB_HaStat = outcome.haStat;
  srb->SRB_TargStat = outcome.targStat;
  // The sense area is written only when there is sense to report: callers
  // may rely on what an earlier command left there.
  std::size_t senseCount = 0;
  if (outcome.hasSense) {
    senseCount = std::min<std::size_t>({srb->SRB_SenseLen, outcome.sense.size(), sizeof srb->SenseArea});
    std::memcpy(srb->SenseArea, outcome.sense.data(), senseCount);
  }
  if (trace_.Enabled()) {
    TraceEntry entry = ExecEntry(request, delayed);
    entry.status = outcome.status;
    entry.haStat = outcome.haStat;
    entry.targStat = outcome.targStat;
    entry.senseWritten = senseCount != 0;
    if (entry.senseWritten) entry.sense = outcome.sense;
    if ((request.flags & SRB_DIR_OUT) != 0 && request.bufLen != 0 && request.buffer != nullptr) {
      entry.dataOutLength = request.bufLen;
      entry.dataOutDigest = Fnv1a64(request.buffer, request.bufLen);
    }
    entry.dataInLength = outcome.dataInLength;
    if (outcome.dataInLength != 0) entry.dataInDigest = Fnv1a64(request.buffer, outcome.dataInLength);
    trace_.Append(entry);
  }
  PublishStatus(srb, outcome.status);
}

void Manager::FinishAborted(const CompletionWorker::Item& item) {
  Outcome outcome;
  outcome.status = SS_ABORTED;
  Finish(item.srb, item.request, outcome, true);
}

bool Manager::Complete(const CompletionWorker::Item& item) {
  std::lock_guard lock(mutex_);
  const Outcome outcome = item.drive->Execute(item.request);
  if (outcome.neverCompletes) return false;
  Finish(item.srb, item.request, outcome, true);
  return true;
}

void Manager::Aborted(const CompletionWorker::Item& item) {
  std::lock_guard lock(mutex_);
  FinishAborted(item);
}

}  // namespace aspisim
