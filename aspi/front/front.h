// The request handling every manager shares: the four request kinds, request
// validation, the final status published last (after data, host and target
// status and sense), the sense rule, SS_PENDING with the completion worker and
// the abort, the notification a request asks for (its posting routine called
// or its event signalled, once, after the final status), and the trace. A
// manager supplies a Backend and owns one Front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "aspi/front/backend.h"
#include "aspi/front/completion_worker.h"
#include "aspi/front/trace.h"
#include "common/aspi.h"

namespace aspifront {

// The largest transfer of one request: the program's whole data buffer. A
// command the worker carries out moves its data through a buffer of this size.
inline constexpr std::uint32_t kMaxTransfer = 65536;

// Where a manager of real drives sends a request: every command is one
// request to the device, carried out on the completion worker. Refused at
// once for an adapter the manager does not have, an address without a
// device, or what one request to the system cannot carry as asked (more
// than one transfer buffer, both directions at once); nothing is sent then.
inline Routing RouteToDevice(const Request& request, std::size_t adapterCount, bool deviceThere) {
  Routing routing;
  if (request.adapter >= adapterCount) {
    routing.status = SS_INVALID_HA;
  } else if (!deviceThere) {
    routing.status = SS_NO_DEVICE;
    routing.haStat = HASTAT_SEL_TO;
  } else if (request.bufLen > kMaxTransfer ||
             ((request.flags & SRB_DIR_IN) != 0 && (request.flags & SRB_DIR_OUT) != 0)) {
    routing.status = SS_INVALID_SRB;
  } else {
    routing.onWorker = true;
  }
  return routing;
}

class Front final : private CompletionWorker::Executor {
 public:
  explicit Front(Backend& backend);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  std::uint32_t SupportInfo();
  std::uint32_t Send(void* srb);

  // The worker runs only between these two; Stop completes what is queued at
  // once, aborts requests that never complete and joins the thread (waiting
  // for a command that a device is still carrying out).
  void StartWorker() { worker_.Start(); }
  void StopWorker() { worker_.Stop(); }
  bool WorkerRunning() const { return worker_.Running(); }
  void PauseCompletions() { worker_.Pause(); }
  void ResumeCompletions() { worker_.Resume(); }

  std::vector<TraceEntry> TraceEntries();
  void ClearTrace();
  void SetTraceEnabled(bool enabled);
  std::string SetTraceFile(const std::string& path);

 private:
  std::uint32_t HaInquiry(SRB_HAInquiry& srb);
  std::uint32_t GetDevType(SRB_GDEVBlock& srb);
  std::uint32_t Execute(SRB_ExecSCSICmd& srb);
  std::uint32_t Abort(SRB_Abort& srb);
  std::uint32_t Refuse(SRB_Header& srb);

  // Writes the outcome into the request, traces it and publishes the final
  // status last. Called with mutex_ held.
  void Finish(SRB_ExecSCSICmd* srb, const Request& request, const Outcome& outcome, bool delayed);
  void FinishAborted(const CompletionWorker::Item& item);

  bool Complete(const CompletionWorker::Item& item) override;
  void Aborted(const CompletionWorker::Item& item) override;

  Backend& backend_;
  // Held while the back end carries out a command and its outcome is written:
  // one command at a time, finished in the order carried out.
  std::mutex executing_;
  // Guards the trace and the hand-over of requests between worker and abort.
  std::mutex mutex_;
  TraceLog trace_;
  // Where the worker's commands move their data, so that a request aborted
  // while its device still works never has the caller's buffer written late.
  std::vector<std::uint8_t> transfer_;
  // Last, so that it is stopped before anything it uses goes away.
  CompletionWorker worker_{*this};
};

}  // namespace aspifront
