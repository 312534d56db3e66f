// What start-up's reads cost when the manager does not report the residual
// byte count and every read is sent twice, against a manager that reports it.
//
//   StartupReads/count_reported   the seven reads start-up sends the default
//                                 drive (INQUIRY, READ DRIVE INFO, READ
//                                 IDENTIFICATION twice, INQUIRY, READ DRIVE
//                                 INFO, READ SETTINGS PAGE), one pump each
//   StartupReads/count_unknown    the same to a drive whose adapter neither
//                                 advertises nor reports the count
//
// Each reports commands_per_startup: the execute requests that reached the
// simulated manager for one start-up's reads, counted on its trace.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "aspi/sim/simulator.h"
#include "scsi/aspi_manager.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"
#include "vcl/application.h"
#include "vcl/headless/headless_toolkit.h"

namespace {

bool StartupReads() {
  bool ok = burnkit::Inquiry(36);
  ok = burnkit::ReadDriveInfo() && ok;
  ok = burnkit::ReadIdentification() && ok;
  ok = burnkit::ReadIdentification() && ok;
  ok = burnkit::Inquiry(36) && ok;
  ok = burnkit::ReadDriveInfo() && ok;
  ok = burnkit::ReadSettingsPage(128, 7) && ok;
  return ok;
}

void Reads(benchmark::State& state) {
  const bool countUnknown = state.range(0) != 0;
  vcl::HeadlessToolkit toolkit({.timeLimitMs = 60 * 60 * 1000, .spinLimit = UINT64_MAX});
  vcl::TApplication application(toolkit);
  vcl::Application = &application;
  burnkit::AfterCommand = [] { vcl::Application->ProcessMessages(); };
  const std::string json = std::string(R"({"adapters":[{"reports_residual_count":)") +
                           (countUnknown ? "false" : "true") + R"(,"devices":[{"target":0}]}]})";
  if (!aspisim::Configure(json).empty()) state.SkipWithError("the simulator refused its configuration");
  burnkit::SendASPI32Command = &aspisim::SendASPI32Command;
  burnkit::DriveTable = {};
  burnkit::DriveTable.Count = 1;
  burnkit::DriveTable.ResidualCountUnknown[0] = countUnknown;
  // One start-up's reads with the trace on, to count what reached the drive.
  aspisim::ClearTrace();
  if (!StartupReads()) state.SkipWithError("a read failed");
  const auto commands = aspisim::Trace().size();
  aspisim::SetTraceEnabled(false);
  for (auto _ : state) {
    if (!StartupReads()) state.SkipWithError("a read failed");
  }
  state.counters["commands_per_startup"] = benchmark::Counter(static_cast<double>(commands));
  state.SetLabel(countUnknown ? "count_unknown" : "count_reported");
  aspisim::SetTraceEnabled(true);
  burnkit::AfterCommand = nullptr;
  burnkit::SendASPI32Command = nullptr;
  burnkit::DriveTable = {};
  vcl::Application = nullptr;
}
BENCHMARK(Reads)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
