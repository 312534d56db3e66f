#include "aspi/front/front.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>

#include "aspi/front/digest.h"
#include "common/event_object.h"

namespace aspifront {

namespace {

constexpr char kManagerId[16] = {'A', 'S', 'P', 'I', ' ', 'f', 'o', 'r', ' ', 'W', 'I', 'N', '3', '2', ' ', ' '};

// The requester waits on this byte from its own thread: the final value is
// published after everything else the request carries.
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
  request.cdbLength = srb.SRB_CDBLen;
  const std::size_t length = std::min<std::size_t>(srb.SRB_CDBLen, request.cdb.size());
  std::memcpy(request.cdb.data(), srb.CDBByte, length);
  if ((srb.SRB_Flags & SRB_POSTING) != 0) request.notify = Notify::Post;
  if ((srb.SRB_Flags & SRB_EVENT_NOTIFY) != 0) request.notify = Notify::Event;
  request.postProc = srb.SRB_PostProc;
  return request;
}

// A request may ask for one notification, by a routine or by an event, never
// both; the routine must be there and the handle must be an event, or the
// manager would call into nothing or write into a file the process holds.
bool NotificationSound(const SRB_ExecSCSICmd& srb) {
  const bool post = (srb.SRB_Flags & SRB_POSTING) != 0;
  const bool event = (srb.SRB_Flags & SRB_EVENT_NOTIFY) != 0;
  if (post && event) return false;
  if (post) return srb.SRB_PostProc != nullptr;
  if (event) return eventobject::IsEvent(srb.SRB_PostProc);
  return true;
}

// When the request is ended: within the call it arrived in, its event was
// found sound moments ago on this very thread (NotificationSound); later, on
// the worker or by an abort, the handle is looked at again before anything is
// written to it.
enum class Ending { WithinTheCall, Later };

// Tells the requester that its request has ended: called once per request,
// after its final status is published and with no lock of the front held, as
// a posting routine may send the next request at once.
void NotifyRequester(SRB_ExecSCSICmd* srb, const Request& request, Ending ending = Ending::Later) {
  switch (request.notify) {
    case Notify::None: break;
    case Notify::Post: reinterpret_cast<SRB_PostProcFn>(request.postProc)(srb); break;
    case Notify::Event:
      if (ending == Ending::WithinTheCall)
        eventobject::SignalCheckedEvent(request.postProc);
      else
        eventobject::SignalEvent(request.postProc);
      break;
  }
}

bool Malformed(const SRB_ExecSCSICmd& srb) {
  return srb.SRB_CDBLen == 0 || srb.SRB_CDBLen > sizeof srb.CDBByte ||
         (srb.SRB_BufLen != 0 && srb.SRB_BufPointer == nullptr);
}

// The bytes a command moved in its direction: what the device delivered of a
// data-in, what it took of a data-out; nothing moves without a direction.
std::uint32_t Moved(const Request& request, const Outcome& outcome) {
  if ((request.flags & SRB_DIR_IN) != 0) return std::min(outcome.dataInLength, request.bufLen);
  if ((request.flags & SRB_DIR_OUT) != 0) return std::min(outcome.dataOutLength, request.bufLen);
  return 0;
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

Front::Front(Backend& backend) : backend_(backend), transfer_(kMaxTransfer) {}

Front::~Front() { worker_.Stop(); }

std::uint32_t Front::SupportInfo() {
  const std::uint32_t info = backend_.Support();
  std::lock_guard lock(mutex_);
  TraceEntry entry;
  entry.kind = TraceKind::SupportInfo;
  entry.status = static_cast<std::uint8_t>(info >> 8);
  entry.supportInfo = info;
  trace_.Append(entry);
  return info;
}

std::uint32_t Front::Send(void* srb) {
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

std::uint32_t Front::HaInquiry(SRB_HAInquiry& srb) {
  const AdapterAnswer answer = backend_.HostAdapter(srb.SRB_HaId);
  if (answer.count) srb.HA_Count = *answer.count;
  if (answer.status == SS_COMP) {
    srb.HA_SCSI_ID = answer.scsiId;
    std::memcpy(srb.HA_ManagerId, kManagerId, sizeof srb.HA_ManagerId);
    std::memcpy(srb.HA_Identifier, answer.identifier.data(), sizeof srb.HA_Identifier);
    std::memset(srb.HA_Unique, 0, sizeof srb.HA_Unique);
    // Every request that asks gets its residual byte count (Finish), unless
    // the adapter plays a manager that never reported it.
    if (answer.reportsResidualCount) srb.HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS] = HA_RESIDUAL_COUNT_SUPPORTED;
    srb.HA_Unique[3] = answer.maxTargets;
    // Bytes 4..7, little-endian: the largest transfer, 64 KiB.
    srb.HA_Unique[4] = static_cast<std::uint8_t>(kMaxTransfer);
    srb.HA_Unique[5] = static_cast<std::uint8_t>(kMaxTransfer >> 8);
    srb.HA_Unique[6] = static_cast<std::uint8_t>(kMaxTransfer >> 16);
    srb.HA_Unique[7] = static_cast<std::uint8_t>(kMaxTransfer >> 24);
  }
  srb.SRB_Status = answer.status;
  std::lock_guard lock(mutex_);
  TraceEntry entry;
  entry.kind = TraceKind::HaInquiry;
  entry.adapter = srb.SRB_HaId;
  entry.status = answer.status;
  trace_.Append(entry);
  return answer.status;
}

std::uint32_t Front::GetDevType(SRB_GDEVBlock& srb) {
  const DeviceAnswer answer = backend_.Device(srb.SRB_HaId, srb.SRB_Target, srb.SRB_Lun);
  if (answer.status == SS_COMP) srb.SRB_DeviceType = answer.type;
  srb.SRB_Status = answer.status;
  std::lock_guard lock(mutex_);
  TraceEntry entry;
  entry.kind = TraceKind::GetDevType;
  entry.adapter = srb.SRB_HaId;
  entry.target = srb.SRB_Target;
  entry.lun = srb.SRB_Lun;
  entry.status = answer.status;
  entry.deviceType = answer.status == SS_COMP ? answer.type : 0;
  trace_.Append(entry);
  return answer.status;
}

std::uint32_t Front::Execute(SRB_ExecSCSICmd& srb) {
  Request request = Snapshot(srb);
  Outcome refusal;
  Routing routing;
  if (!NotificationSound(srb)) {
    // Refused at once, and told nothing: there is nothing sound to tell.
    request.notify = Notify::None;
    refusal = Outcome::Refused(SS_INVALID_SRB);
  } else if (Malformed(srb)) {
    refusal = Outcome::Refused(SS_INVALID_SRB);
  } else {
    routing = backend_.Route(request);
    request.residualCountReported = routing.reportsResidualCount;
    if (routing.status != SS_COMP) refusal = Outcome::Refused(routing.status, routing.haStat);
  }
  if (refusal.status != SS_COMP) {
    {
      std::lock_guard lock(mutex_);
      Finish(&srb, request, refusal, false);
    }
    NotifyRequester(&srb, request, Ending::WithinTheCall);
    return refusal.status;
  }

  CompletionWorker::Item item{&srb, request, {}};
  if (routing.onWorker) {
    PublishStatus(&srb, SS_PENDING);
    item.due = std::chrono::steady_clock::now() + routing.delay;
    if (worker_.Submit(item)) return SS_PENDING;
    // More requests outstanding than the worker holds, or no worker: refused.
    {
      std::lock_guard lock(mutex_);
      Finish(&srb, request, Outcome::Refused(SS_ABORTED), false);
    }
    NotifyRequester(&srb, request, Ending::WithinTheCall);
    return SS_ABORTED;
  }
  std::uint8_t status = SS_ABORTED;
  {
    std::lock_guard executing(executing_);
    const Outcome outcome = backend_.Execute(request);
    std::lock_guard lock(mutex_);
    if (outcome.neverCompletes) {
      PublishStatus(&srb, SS_PENDING);
      if (worker_.Park(item)) return SS_PENDING;
      FinishAborted(item);
    } else {
      Finish(&srb, request, outcome, false);
      status = outcome.status;
    }
  }
  NotifyRequester(&srb, request, Ending::WithinTheCall);
  return status;
}

std::uint32_t Front::Abort(SRB_Abort& srb) {
  std::optional<CompletionWorker::Item> aborted;
  {
    std::lock_guard lock(mutex_);
    aborted = worker_.Remove(srb.SRB_ToAbort);
    if (aborted) FinishAborted(*aborted);
    srb.SRB_Status = SS_COMP;
    TraceEntry entry;
    entry.kind = TraceKind::Abort;
    entry.adapter = srb.SRB_HaId;
    entry.status = SS_COMP;
    trace_.Append(entry);
  }
  if (aborted) NotifyRequester(aborted->srb, aborted->request);
  return SS_COMP;
}

std::uint32_t Front::Refuse(SRB_Header& srb) {
  std::lock_guard lock(mutex_);
  srb.SRB_Status = SS_INVALID_CMD;
  TraceEntry entry;
  entry.kind = TraceKind::Other;
  entry.adapter = srb.SRB_HaId;
  entry.status = SS_INVALID_CMD;
  trace_.Append(entry);
  return SS_INVALID_CMD;
}

void Front::Finish(SRB_ExecSCSICmd* srb, const Request& request, const Outcome& outcome, bool delayed) {
  srb->SRB_HaStat = outcome.haStat;
  srb->SRB_TargStat = outcome.targStat;
  // The sense area is written only when there is sense to report: callers
  // may rely on what an earlier command left there.
  std::size_t senseCount = 0;
  if (outcome.hasSense) {
    senseCount = std::min<std::size_t>({srb->SRB_SenseLen, outcome.sense.size(), sizeof srb->SenseArea});
    std::memcpy(srb->SenseArea, outcome.sense.data(), senseCount);
  }
  // A requester that asked for it learns how many bytes the command did not
  // move: a device may answer a data-in with fewer bytes than allowed, or take
  // fewer of a data-out, and still report GOOD. Written before the status.
  const std::uint32_t moved = Moved(request, outcome);
  if ((request.flags & SRB_ENABLE_RESIDUAL_COUNT) != 0 && request.residualCountReported)
    srb->SRB_BufLen = request.bufLen - moved;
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
      entry.dataOutTaken = moved;
    }
    entry.dataInLength = outcome.dataInLength;
    if (outcome.dataInLength != 0) entry.dataInDigest = Fnv1a64(request.buffer, outcome.dataInLength);
    trace_.Append(entry);
  }
  PublishStatus(srb, outcome.status);
}

void Front::FinishAborted(const CompletionWorker::Item& item) {
  Finish(item.srb, item.request, Outcome::Refused(SS_ABORTED), true);
}

// The worker's commands run on the front's own transfer buffer: the caller's
// buffer is read before and written after, and only while the request is
// still the caller's, so an abort leaves it alone from then on.
bool Front::Complete(const CompletionWorker::Item& item) {
  {
    std::lock_guard executing(executing_);
    Request request = item.request;
    request.bufLen = std::min(request.bufLen, kMaxTransfer);
    request.buffer = request.bufLen != 0 ? transfer_.data() : nullptr;
    {
      std::lock_guard lock(mutex_);
      // Aborted before it ran: it never reaches the device.
      if (!worker_.IsRunning(item.srb)) return true;
      if ((request.flags & SRB_DIR_OUT) != 0 && request.bufLen != 0)
        std::memcpy(transfer_.data(), item.request.buffer, request.bufLen);
    }
    Outcome outcome = backend_.Execute(request);
    std::lock_guard lock(mutex_);
    // Aborted while the device worked: the late result goes nowhere, and the
    // abort has told the requester already.
    if (!worker_.FinishRunning(item.srb)) return true;
    if (outcome.neverCompletes) {
      if (worker_.Park(item)) return true;
      FinishAborted(item);
    } else {
      outcome.dataInLength = std::min(outcome.dataInLength, request.bufLen);
      outcome.dataOutLength = std::min(outcome.dataOutLength, request.bufLen);
      if (outcome.dataInLength != 0) std::memcpy(item.request.buffer, transfer_.data(), outcome.dataInLength);
      Finish(item.srb, item.request, outcome, true);
    }
  }
  NotifyRequester(item.srb, item.request);
  return true;
}

void Front::Aborted(const CompletionWorker::Item& item) {
  {
    std::lock_guard lock(mutex_);
    FinishAborted(item);
  }
  NotifyRequester(item.srb, item.request);
}

std::vector<TraceEntry> Front::TraceEntries() {
  std::lock_guard lock(mutex_);
  return trace_.Entries();
}

void Front::ClearTrace() {
  std::lock_guard lock(mutex_);
  trace_.Clear();
}

void Front::SetTraceEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  trace_.SetEnabled(enabled);
}

std::string Front::SetTraceFile(const std::string& path) {
  std::lock_guard lock(mutex_);
  return trace_.SetFile(path);
}

}  // namespace aspifront
