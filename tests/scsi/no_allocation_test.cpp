// Commands travel through static storage only: the request, the 64 KiB buffer
// and the sense copy. Global operator new is counted in this binary.
#include <gtest/gtest.h>

#include "allocation_counter.h"
#include "aspi/sim/simulator.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/commands.h"
#include "scsi/request.h"
#include "vcl/application.h"
#include "vcl/headless/headless_toolkit.h"

namespace burnkit {
namespace {

TEST(NoAllocationTest, CommandsToASimulatedDriveAllocateNothing) {
  aspisim::Reset();
  aspisim::SetTraceEnabled(false);  // the trace is a test aid that keeps entries
  SendASPI32Command = &aspisim::SendASPI32Command;
  DriveTable = {};
  DriveTable.Count = 1;

  const auto runAll = [] {
    // Without a disc the drive is not ready: a failing command must not
    // allocate either.
    TestUnitReady();
    const bool results[] = {Inquiry(36),           ReadIdentification(),
                            ReadDriveInfo(),       ReadSettingsPage(128, 7),  WriteSettingsPage(128, 7),
                            ReadMemory(0x1000, 0x8000), WriteMemory(0x1000, 0x8000)};
    for (std::size_t i = 0; i < std::size(results); ++i)
      if (!results[i]) return static_cast<int>(i);
    return -1;
  };
  ASSERT_EQ(runAll(), -1) << "the command at that index failed; sense key " << int(SenseData[2] & 0x0F);
  const std::size_t before = bench::AllocationCount();
  for (int i = 0; i < 50; ++i) ASSERT_EQ(runAll(), -1);
  EXPECT_EQ(bench::AllocationCount() - before, 0u);

  aspisim::SetTraceEnabled(true);
  aspisim::Reset();
  SendASPI32Command = nullptr;
  DriveTable = {};
}

// A command the drive holds lets the window serve the desktop every 10 ms;
// that costs no allocation either.
TEST(NoAllocationTest, ServingTheDesktopWhileADriveHoldsCommandsAllocatesNothing) {
  ASSERT_EQ(aspisim::Configure(
                R"({"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"test_unit_ready": 30}}]}]})"),
            "");
  aspisim::SetTraceEnabled(false);
  SendASPI32Command = &aspisim::SendASPI32Command;
  DriveTable = {};
  DriveTable.Count = 1;
  vcl::HeadlessToolkit toolkit;
  vcl::TApplication application(toolkit);
  AfterCommand = [] { vcl::Application->ProcessMessages(); };
  WhileCommandPending = [](std::chrono::steady_clock::duration pending) -> std::chrono::steady_clock::duration {
    return vcl::Application->ServeDesktop(std::chrono::duration_cast<std::chrono::milliseconds>(pending));
  };

  TestUnitReady();  // the worker's first request, outside the count
  const std::size_t before = bench::AllocationCount();
  for (int i = 0; i < 5; ++i) TestUnitReady();
  EXPECT_EQ(bench::AllocationCount() - before, 0u);
  EXPECT_GT(toolkit.ServeDesktopCount(), 0u) << "the commands were held long enough to serve the desktop";

  AfterCommand = nullptr;
  WhileCommandPending = nullptr;
  aspisim::SetTraceEnabled(true);
  aspisim::Reset();
  SendASPI32Command = nullptr;
  DriveTable = {};
}

}  // namespace
}  // namespace burnkit
