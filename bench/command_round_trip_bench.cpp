// One command's round trip through the in-process simulator, as the program
// sends it (ResetRequest, ExecuteRequest): TEST UNIT READY answered within
// the call, and one the manager completes on its worker thread a microsecond
// after the call, so that what is measured is how soon the program's wait
// learns of a completion that happens on another thread. Each both ways: the
// manager signalling the event the program waits on, and the same manager
// with the request's notification flag taken away on the way in, which the
// program finds out at the first pending command and then polls for (the
// spin, then the doubling sleeps), as it waited for every manager before.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "aspi/sim/simulator.h"
#include "common/aspi.h"
#include "scsi/aspi_manager.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"

namespace {

// The simulator as a manager that never heard of notification.
std::uint32_t SendWithoutNotification(void* srb) {
  auto* header = static_cast<SRB_Header*>(srb);
  if (header->SRB_Cmd == SC_EXEC_SCSI_CMD) header->SRB_Flags &= static_cast<std::uint8_t>(~SRB_EVENT_NOTIFY);
  return aspisim::SendASPI32Command(srb);
}

bool Use(const std::string& device, bool notifies) {
  if (!aspisim::Configure(R"({"adapters": [{"devices": [)" + device + "]}]}").empty()) return false;
  aspisim::SetTraceEnabled(false);
  burnkit::ResetRequestState();
  burnkit::SendASPI32Command = notifies ? &aspisim::SendASPI32Command : &SendWithoutNotification;
  burnkit::DriveTable = {};
  burnkit::DriveTable.Count = 1;
  return true;
}

void RoundTrip(benchmark::State& state, const std::string& device, bool notifies) {
  if (!Use(device, notifies)) {
    state.SkipWithError("the simulator refused the drive");
    return;
  }
  // One command first: the program learns there whether the manager signals,
  // which costs the first pending command of a silent manager up to 30 ms.
  burnkit::TestUnitReady();
  for (auto _ : state) {
    if (!burnkit::TestUnitReady()) {
      state.SkipWithError("TEST UNIT READY failed");
      break;
    }
  }
  burnkit::SendASPI32Command = nullptr;
  aspisim::Reset();
}

constexpr char kAtOnce[] = R"({"target": 0, "disc": "present"})";
constexpr char kOnTheWorker[] = R"({"target": 0, "disc": "present", "completion_delay_us": 1})";

void BM_AnsweredWithinTheCall_Event(benchmark::State& state) { RoundTrip(state, kAtOnce, true); }
void BM_AnsweredWithinTheCall_Polled(benchmark::State& state) { RoundTrip(state, kAtOnce, false); }
void BM_CompletedOnTheWorker_Event(benchmark::State& state) { RoundTrip(state, kOnTheWorker, true); }
void BM_CompletedOnTheWorker_Polled(benchmark::State& state) { RoundTrip(state, kOnTheWorker, false); }

BENCHMARK(BM_AnsweredWithinTheCall_Event)->UseRealTime();
BENCHMARK(BM_AnsweredWithinTheCall_Polled)->UseRealTime();
BENCHMARK(BM_CompletedOnTheWorker_Event)->UseRealTime();
BENCHMARK(BM_CompletedOnTheWorker_Polled)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
