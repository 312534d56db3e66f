// The simulated ASPI manager: its host adapters and the devices behind them,
// put behind the shared front, which answers the requests, keeps the trace
// and completes delayed requests. One instance per process (or per loaded
// module).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aspi/front/backend.h"
#include "aspi/front/front.h"
#include "aspi/sim/config.h"
#include "aspi/sim/drive.h"
#include "aspi/sim/trace.h"
#include "common/aspi.h"

namespace aspisim {

class Manager final : private aspifront::Backend {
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

  std::uint32_t SupportInfo() { return front_.SupportInfo(); }
  std::uint32_t Send(void* srb) { return front_.Send(srb); }

  SimulatedDrive* FindDrive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
  std::vector<TraceEntry> TraceEntries() { return front_.TraceEntries(); }
  void ClearTrace() { front_.ClearTrace(); }
  void SetTraceEnabled(bool enabled) { front_.SetTraceEnabled(enabled); }
  std::string SetTraceFile(const std::string& path) { return front_.SetTraceFile(path); }
  void PauseCompletions() { front_.PauseCompletions(); }
  void ResumeCompletions() { front_.ResumeCompletions(); }
  bool CompletionThreadRunning() const { return front_.WorkerRunning(); }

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

  // What the front asks of the simulation.
  std::uint32_t Support() override;
  aspifront::AdapterAnswer HostAdapter(std::uint8_t adapter) override;
  aspifront::DeviceAnswer Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) override;
  aspifront::Routing Route(const Request& request) override;
  Outcome Execute(const Request& request) override;

  std::mutex mutex_;
  std::vector<Adapter> adapters_;
  bool usable_ = false;
  std::optional<std::uint8_t> supportCount_;
  std::uint8_t supportStatus_ = SS_COMP;
  // Last, so that its worker is stopped before the drives go away.
  aspifront::Front front_{*this};
};

}  // namespace aspisim
