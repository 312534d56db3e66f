// What the program's thread spends on the processor while a command the drive
// holds is pending, against the wall time it waits. Two cases on the
// in-process simulator:
//
//   delayed     TEST UNIT READY on a drive that completes every command
//               completion_delay_us (100 ms, the largest) after the call,
//               the program sleeping on the event the simulator signals;
//   polled      the same with the request's notification flag taken away on
//               the way in: a manager that never signals, which the program
//               polls for (the spin, then sleeps doubling up to 2 ms);
//   unserved    delayed, with no window to serve: what the wait alone costs;
//   never       a command that never completes, waited for up to a time
//               limit of 2 s, then aborted (the manager is then given up).
//
// Prints wall time, the waiting thread's processor time and their ratio. A
// spinning wait shows a ratio near 1; a sleeping wait a ratio near 0.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "aspi/sim/simulator.h"
#include "common/aspi.h"
#include "drives/discovery.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/commands.h"
#include "scsi/request.h"
#include "scsi/request_time_limit.h"
#include "vcl/application.h"
#include "vcl/headless/headless_toolkit.h"

namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The simulator as a manager that never heard of notification.
std::uint32_t SendWithoutNotification(void* srb) {
  auto* header = static_cast<SRB_Header*>(srb);
  if (header->SRB_Cmd == SC_EXEC_SCSI_CMD) header->SRB_Flags &= static_cast<std::uint8_t>(~SRB_EVENT_NOTIFY);
  return aspisim::SendASPI32Command(srb);
}

bool Configure(const std::string& device) {
  const std::string error = aspisim::Configure(R"({"adapters": [{"devices": [)" + device + "]}]}");
  if (!error.empty()) std::fprintf(stderr, "simulator: %s\n", error.c_str());
  burnkit::SendASPI32Command = &aspisim::SendASPI32Command;
  burnkit::DriveTable = {};
  burnkit::DriveTable.Count = 1;
  return error.empty();
}

void Report(const char* name, int commands, double wall, double cpu) {
  std::printf("%-8s commands %3d  wall %8.3f s  cpu %8.4f s  cpu/wall %6.4f\n", name, commands, wall, cpu,
              wall > 0 ? cpu / wall : 0.0);
}

}  // namespace

int main() {
  vcl::HeadlessToolkit toolkit;
  vcl::TApplication application(toolkit);
  vcl::Application = &application;
  // The window pumps its messages once after every command and serves the
  // desktop while one is pending, as in the program.
  burnkit::AfterCommand = [] { vcl::Application->ProcessMessages(); };
  burnkit::WhileCommandPending = [](std::chrono::steady_clock::duration pending) -> std::chrono::steady_clock::duration {
    return vcl::Application->ServeDesktop(std::chrono::duration_cast<std::chrono::milliseconds>(pending));
  };

  if (!Configure(R"({"target": 0, "disc": "present", "completion_delay_us": 100000})")) return 1;
  constexpr int kCommands = 20;
  double wall = WallSeconds();
  double cpu = ThreadCpuSeconds();
  for (int i = 0; i < kCommands; ++i) {
    if (!burnkit::TestUnitReady()) {
      std::fprintf(stderr, "TEST UNIT READY failed\n");
      return 1;
    }
  }
  Report("delayed", kCommands, WallSeconds() - wall, ThreadCpuSeconds() - cpu);

  auto* serve = burnkit::WhileCommandPending;
  burnkit::WhileCommandPending = nullptr;
  wall = WallSeconds();
  cpu = ThreadCpuSeconds();
  for (int i = 0; i < kCommands; ++i) burnkit::TestUnitReady();
  Report("unserved", kCommands, WallSeconds() - wall, ThreadCpuSeconds() - cpu);
  burnkit::WhileCommandPending = serve;

  burnkit::SendASPI32Command = &SendWithoutNotification;
  burnkit::TestUnitReady();  // the program learns here that this manager does not signal
  wall = WallSeconds();
  cpu = ThreadCpuSeconds();
  for (int i = 0; i < kCommands; ++i) {
    if (!burnkit::TestUnitReady()) {
      std::fprintf(stderr, "TEST UNIT READY failed\n");
      return 1;
    }
  }
  Report("polled", kCommands, WallSeconds() - wall, ThreadCpuSeconds() - cpu);
  burnkit::ForgetManagerCompletionNotice();

  if (!Configure(R"({"target": 0, "faults": [{"command": "test_unit_ready", "never_completes": true}]})")) return 1;
  burnkit::SetRequestTimeLimit(std::chrono::seconds(2));
  wall = WallSeconds();
  cpu = ThreadCpuSeconds();
  const bool ok = burnkit::TestUnitReady();
  Report("never", 1, WallSeconds() - wall, ThreadCpuSeconds() - cpu);
  if (ok || burnkit::LastRequestStatus() != SS_ABORTED) {
    std::fprintf(stderr, "the never-completing command did not end aborted\n");
    return 1;
  }
  burnkit::ResetRequestTimeLimits();
  burnkit::ForgetAbandonedManager();
  burnkit::AfterCommand = nullptr;
  burnkit::WhileCommandPending = nullptr;
  vcl::Application = nullptr;
  return 0;
}
