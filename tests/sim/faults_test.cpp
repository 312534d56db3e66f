// Injected faults: a command failing with a status or with sense from its
// n-th call on for m calls, a drive that stops answering, and a request that
// never completes until it is aborted.
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// Wraps the extra JSON members into a single device at target 0; extra must be valid object
// members without a trailing comma.
std::string OneDrive(const std::string& extra) {
  return R"({"adapters": [{"devices": [{"target": 0, )" + extra + "}]}]}";
}

using FaultTest = SimTest;

// from_call 3 with calls 2 fails the third and fourth write_memory calls (counting from 1) and
// lets the fifth and sixth through.
TEST_F(FaultTest, AStatusFaultHitsExactlyItsCalls) {
  Use(OneDrive(R"("faults": [{"command": "write_memory", "from_call": 3, "calls": 2,
                              "status": "SS_ABORTED", "ha_stat": "HASTAT_TIMEOUT"}])"));
  Client client;
  const std::uint8_t expected[] = {SS_COMP, SS_COMP, SS_ABORTED, SS_ABORTED, SS_COMP, SS_COMP};
  for (std::size_t call = 0; call < std::size(expected); ++call) {
    // The trace is numbered from 1, like from_call.
    SCOPED_TRACE(call + 1);
    EXPECT_EQ(client.Run(cmd::WriteMemory(0, 16)), expected[call]);
    EXPECT_EQ(client.srb.SRB_HaStat, expected[call] == SS_COMP ? HASTAT_OK : HASTAT_TIMEOUT);
    // Other commands are not affected, nor counted for this fault.
    EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  }
  // All six calls reach the drive's count, including the two that failed.
  EXPECT_EQ(DriveAt().Calls(Command::WriteMemory), 6u);
}

TEST_F(FaultTest, AFaultForeverNeverLetsGo) {
  // The first inquiry precedes from_call and passes; the numeric status 129 is expected back as
  // SS_INVALID_HA on every later call.
  Use(OneDrive(R"("faults": [{"command": "inquiry", "from_call": 2, "calls": "forever", "status": 129}])"));
  Client client;
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(client.Run(cmd::Inquiry()), SS_INVALID_HA);
}

TEST_F(FaultTest, ACheckConditionFaultReportsItsSenseWithFlagBits) {
  // Without from_call or calls, the fault hits from the first call on; 38, 41 and 0 are 0x26, 0x29
  // and 0x00.
  Use(OneDrive(R"("faults": [{"command": "test_unit_ready", "sense": [38, 41, 0]}])"));
  Client client;
  EXPECT_EQ(client.Run(cmd::TestUnitReady()), SS_ERR);
  EXPECT_EQ(client.srb.SRB_TargStat, STATUS_CHKCOND);
  const Sense sense = client.SenseArea();
  // A fixed-format sense header with additional length 10 is built around the three given bytes,
  // which land in bytes 2, 12 and 13.
  EXPECT_EQ(sense[0], 0x70);
  EXPECT_EQ(sense[2], 0x26);  // key 6 with a flag bit, taken whole
  EXPECT_EQ(sense[7], 10);
  EXPECT_EQ(sense[12], 0x29);
  EXPECT_EQ(sense[13], 0x00);
}

TEST_F(FaultTest, FullSenseBytesAreReportedAsGiven) {
  // All 18 bytes come back verbatim, including a first byte of 113 rather than the 0x70 that the
  // built form uses.
  Use(OneDrive(R"("faults": [{"command": "read_drive_info",
      "sense_bytes": [113,0,3,0,0,0,0,10,0,0,0,0,12,2,0,0,0,7]}])"));
  Client client;
  EXPECT_EQ(client.Run(cmd::ReadDriveInfo()), SS_ERR);
  EXPECT_EQ(client.SenseArea(), (Sense{113, 0, 3, 0, 0, 0, 0, 10, 0, 0, 0, 0, 12, 2, 0, 0, 0, 7}));
}

TEST_F(FaultTest, AnyCommandCountsEveryCall) {
  // With command any, every command kind advances one shared count, so the third call fails
  // whatever it is.
  Use(OneDrive(R"("faults": [{"command": "any", "from_call": 3, "calls": 1, "status": "SS_ERR"}])"));
  Client client;
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(client.Run(cmd::ReadIdentification()), SS_COMP);
  EXPECT_EQ(client.Run(cmd::ReadDriveInfo()), SS_ERR);
  EXPECT_EQ(client.Run(cmd::ReadDriveInfo()), SS_COMP);
}

TEST_F(FaultTest, TheFirstMatchingFaultDecides) {
  // Faults are tried in list order. Call 1 is before the first fault, so the any fault gives
  // NO_DEVICE. Call 2 is decided by the first fault. Call 3 is still in the any fault's three
  // calls, showing that it counted call 2 too. Call 4 is past both.
  Use(OneDrive(R"("faults": [{"command": "inquiry", "from_call": 2, "calls": 1, "status": "SS_ABORTED"},
                              {"command": "any", "from_call": 1, "calls": 3, "status": "SS_NO_DEVICE"}])"));
  Client client;
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_NO_DEVICE);
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_ABORTED);
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_NO_DEVICE);
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
}

TEST_F(FaultTest, AFailedCommandChangesNothingInTheDrive) {
  // None of these faults gives from_call or calls, so each command fails on its first use.
  Use(OneDrive(R"("faults": [{"command": "write_memory", "status": "SS_ERR"},
                              {"command": "write_settings_page", "sense": [3, 12, 0]},
                              {"command": "program_flash", "status": "SS_ABORTED"},
                              {"command": "read_settings_page", "status": "SS_ERR"}])"));
  Client client;
  std::fill(client.buffer.begin(), client.buffer.end(), 0x77);
  EXPECT_EQ(client.Run(cmd::WriteMemory(0, 256)), SS_ERR);
  EXPECT_EQ(client.Run(cmd::WriteSettingsPage()), SS_ERR);
  EXPECT_EQ(client.Run(cmd::ProgramFlash(0, 256, 0)), SS_ABORTED);
  EXPECT_EQ(client.Run(cmd::ReadSettingsPage()), SS_ERR);
  EXPECT_EQ(client.buffer[0], 0x77);  // a failed read delivers nothing
  EXPECT_EQ(DriveAt().Memory()[0], 0xFF);
  // Settings byte 0 stays 0 and no restart begins, so the failed WriteSettingsPage and
  // ProgramFlash left no trace in the drive.
  EXPECT_EQ(DriveAt().SettingsPage()[0], 0);
  EXPECT_EQ(DriveAt().ProgramCount(), 0u);
  EXPECT_FALSE(DriveAt().Restarting());
}

// A drive that did what it was asked and whose answer was lost on the way
// back (it restarted before the host had the status): the command acts in
// the drive, the requester sees only the failure, and a read delivers no bytes.
TEST_F(FaultTest, ACarriedOutFaultActsInTheDriveAndLosesOnlyTheAnswer) {
  // With carried_out the command runs in the drive first; ha_stat 20 comes back as 0x14 with
  // target status GOOD.
  Use(OneDrive(R"("faults": [{"command": "program_flash", "status": "SS_ERR", "ha_stat": 20, "carried_out": true},
                              {"command": "inquiry", "from_call": 2, "calls": 1, "status": "SS_NO_DEVICE",
                               "carried_out": true}])"));
  Client client;
  EXPECT_EQ(client.Run(cmd::WriteMemory(0, 256)), SS_COMP);
  EXPECT_EQ(client.Run(cmd::ProgramFlash(0, 256, 0)), SS_ERR);
  EXPECT_EQ(client.srb.SRB_HaStat, 0x14);
  EXPECT_EQ(client.srb.SRB_TargStat, STATUS_GOOD);
  // The program counted, the drive is restarting and it reports the new revision, even though the
  // requester got SS_ERR.
  EXPECT_EQ(DriveAt().ProgramCount(), 1u);
  EXPECT_TRUE(DriveAt().Restarting());
  EXPECT_EQ(DriveAt().Revision(), "DK73");

  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  std::fill(client.buffer.begin(), client.buffer.end(), 0x77);
  // The second inquiry is carried out, so both inquiries are counted, yet the 0x77 fill shows no
  // bytes were delivered.
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_NO_DEVICE);
  EXPECT_EQ(client.buffer[0], 0x77);
  EXPECT_EQ(DriveAt().Calls(Command::Inquiry), 2u);
}

TEST_F(FaultTest, AStatusFaultLeavesTheSenseAreaAlone) {
  // ha_stat 9 is expected back as HASTAT_TIMEOUT.
  Use(OneDrive(R"("faults": [{"command": "inquiry", "status": "SS_ERR", "ha_stat": 9}])"));
  Client client;
  // This leaves the no-disc sense in place, so the comparison below can show the faulted inquiry
  // did not overwrite it.
  ASSERT_EQ(client.Run(cmd::StartStopUnit()), SS_ERR);  // no disc: sense 2/3A/00
  const Sense before = client.SenseArea();
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_ERR);
  EXPECT_EQ(client.srb.SRB_HaStat, HASTAT_TIMEOUT);
  EXPECT_EQ(client.SenseArea(), before);
}

TEST_F(FaultTest, ADriveStopsAnsweringFromItsNthWriteMemory) {
  // Writes before the third and commands of other kinds are unaffected until the third
  // write_memory.
  Use(OneDrive(R"("stop_answering": {"command": "write_memory", "from_call": 3,
                                     "status": "SS_ERR", "ha_stat": "HASTAT_TIMEOUT"})"));
  Client client;
  EXPECT_EQ(client.Run(cmd::WriteMemory(0, 16)), SS_COMP);
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(client.Run(cmd::WriteMemory(16, 16)), SS_COMP);
  EXPECT_FALSE(DriveAt().StoppedAnswering());
  EXPECT_EQ(client.Run(cmd::WriteMemory(32, 16)), SS_ERR);
  EXPECT_TRUE(DriveAt().StoppedAnswering());
  // Once stopped, every command kind fails with the configured status and ha_stat; ProgramCount 0
  // confirms ProgramFlash did not act.
  const Cdb everything[] = {cmd::Inquiry(), cmd::TestUnitReady(), cmd::ProgramFlash(0, 32, 0),
                            cmd::WriteMemory(48, 16), cmd::ReadIdentification()};
  for (const Cdb& cdb : everything) {
    EXPECT_EQ(client.Run(cdb), SS_ERR);
    EXPECT_EQ(client.srb.SRB_HaStat, HASTAT_TIMEOUT);
  }
  EXPECT_EQ(DriveAt().ProgramCount(), 0u);
}

TEST_F(FaultTest, ADeadDriveCanAnswerWithAnyStatus) {
  for (const char* status : {"SS_INVALID_HA", "SS_ABORTED", "SS_NO_DEVICE"}) {
    SCOPED_TRACE(status);
    // Use reconfigures the drive for each status, so each pass starts with a drive that still
    // answers.
    Use(OneDrive(std::string(R"("stop_answering": {"from_call": 1, "status": ")") + status + "\"}"));
    Client client;
    EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
    const std::uint8_t dead = client.Run(cmd::WriteMemory(0, 16));
    EXPECT_NE(dead, SS_COMP);
    // After the write, the dead drive repeats the same status for a command kind that had answered
    // before.
    EXPECT_EQ(client.Run(cmd::Inquiry()), dead);
  }
}

TEST_F(FaultTest, ARequestThatNeverCompletesEndsWhenAborted) {
  Use(OneDrive(R"("faults": [{"command": "write_memory", "never_completes": true}])"));
  Client client;
  // never_completes leaves the request at SS_PENDING until something ends it.
  EXPECT_EQ(client.Send(cmd::WriteMemory(0, 16)), SS_PENDING);
  EXPECT_EQ(client.Status(), SS_PENDING);
  // Other requests still get through meanwhile.
  Client other;
  EXPECT_EQ(other.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(client.Status(), SS_PENDING);

  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &client.srb;
  // The abort request itself completes with SS_COMP, while the aborted request ends as SS_ABORTED.
  EXPECT_EQ(aspisim::SendASPI32Command(&abort), SS_COMP);
  EXPECT_EQ(abort.SRB_Status, SS_COMP);
  EXPECT_EQ(client.Status(), SS_ABORTED);
  const auto trace = aspisim::Trace();
  ASSERT_GE(trace.size(), 2u);
  // The aborted write is traced with its status just before the abort entry.
  EXPECT_EQ(trace[trace.size() - 2].command, Command::WriteMemory);
  EXPECT_EQ(trace[trace.size() - 2].status, SS_ABORTED);
  EXPECT_EQ(trace.back().kind, TraceKind::Abort);
  // The drive never took the data.
  EXPECT_EQ(DriveAt().Memory()[0], 0xFF);
}

TEST_F(FaultTest, AReconfigurationEndsARequestLeftHanging) {
  Use(OneDrive(R"("faults": [{"command": "inquiry", "never_completes": true}])"));
  Client client;
  ASSERT_EQ(client.Send(cmd::Inquiry()), SS_PENDING);
  aspisim::Reset();
  // A hanging request ends as SS_ABORTED on reconfiguration, unlike a delayed request, which Reset
  // completes with its normal status.
  EXPECT_EQ(client.Status(), SS_ABORTED);
}

}  // namespace
}  // namespace aspisim::test
