// The simulated ASPI manager: its host adapters and the devices behind them,
// the answers to the four request kinds, the trace, and the worker that
// completes delayed requests. One instance per process (or per loaded module).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aspi/sim/completion_worker.h"
#include "aspi/sim/config.h"
#include "aspi/sim/drive.h"
#include "aspi/sim/trace.h"
#include "scsi/aspi.h"

namespace aspisim {

class Manager final : private CompletionWorker::Executor {
 public:
  static Manager& Instance();
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Replaces the whole installation (and clears the trace). On an error the
  // manager offers no adapter at all and the error text is returned.
  std::string Configure(std::string_view json);
  // The state of a failed configuration: no adapter.
  void Disable() { Apply(nullptr); }
  void Reset();

  std::uint32_t SupportInfo();
  std::uint32_t Send(void* srb);

  SimulatedDrive* FindDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
  std::vector<TraceEntry> TraceEntries();
  void ClearTrace();
  void SetTraceEnabled(bool enabled);
  std::string SetTraceFile(const std::string& path);
  void PauseCompletions() { worker_.Pause(); }
  void ResumeCompletions() { worker_.Resume(); }
  bool CompletionThreadRunning() const { return worker_.Running(); }

 private:
  struct Adapter {
    AdapterConfig config;
    std::vector<std::unique_ptr<SimulatedDrive>> devices;
  };

  Manager();
  void Apply(const SimConfig* config);
  void Install(const SimConfig* config);
  SimulatedDrive* Find(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
  bool AdapterExists(std::uint8_t adapter) const { return usable_ && adapter < adapters_.size(); }

  std::uint32_t HaInquiry(SRB_HAInquiry& srb);
  std::uint32_t GetDevType(SRB_GDEVBlock& srb);
  std::uint32_t Execute(SRB_ExecSCSICmd& srb);
  std::uint32_t Abort(SRB_Abort& srb);
  std::uint32_t Refuse(SRB_Header& srb);

  // Writes the outcome into the request, traces it and publishes the final
  // status last. Called with the lock held.
  void Finish(SRB_ExecSCSICmd* srb, const Request& request, const Outcome& outcome, bool delayed);
  void FinishAborted(const CompletionWorker::Item& item);

  bool Complete(const CompletionWorker::Item& item) override;
  void Aborted(const CompletionWorker::Item& item) override;

  std::mutex mutex_;
  std::vector<Adapter> adapters_;
  bool usable_ = false;
  std::optional<std::uint8_t> supportCount_;
  std::uint8_t supportStatus_ = SS_COMP;
  TraceLog trace_;
  // Last, so that it is stopped before anything it uses goes away.
  CompletionWorker worker_{*this};
};

}  // namespace aspisim
