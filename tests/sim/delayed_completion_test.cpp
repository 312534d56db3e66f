// Completion after the call has returned: the request stays SS_PENDING until
// the worker has written data and sense and then the final status.
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

constexpr std::string_view kDelayed = R"({"adapters": [{"devices": [
  {"target": 0, "completion_delay_us": 200},
  {"target": 1}
]}]})";

using DelayedCompletionTest = SimTest;

TEST_F(DelayedCompletionTest, PendingOnReturnCompleteLater) {
  Use(kDelayed);
  aspisim::PauseCompletions();
  Client client;
  std::fill(client.buffer.begin(), client.buffer.end(), 0x66);
  EXPECT_EQ(client.Send(cmd::Inquiry()), SS_PENDING);
  EXPECT_EQ(client.Status(), SS_PENDING);
  // Nothing has happened yet: no data, no trace, no call at the drive.
  EXPECT_EQ(client.buffer[8], 0x66);
  EXPECT_TRUE(aspisim::Trace().empty());
  EXPECT_EQ(DriveAt().TotalCalls(), 0u);

  aspisim::ResumeCompletions();
  EXPECT_EQ(client.Wait(), SS_COMP);
  EXPECT_EQ(client.Text(8, 3), "ZOV");
  const auto trace = aspisim::Trace();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_TRUE(trace[0].delayed);
  EXPECT_EQ(trace[0].status, SS_COMP);
}

TEST_F(DelayedCompletionTest, SenseArrivesWithTheLateStatus) {
  Use(kDelayed);
  aspisim::PauseCompletions();
  Client client;
  ASSERT_EQ(client.Send(cmd::StartStopUnit()), SS_PENDING);
  EXPECT_EQ(client.srb.SenseArea[0], 0);
  aspisim::ResumeCompletions();
  EXPECT_EQ(client.Wait(), SS_ERR);
  EXPECT_EQ(client.srb.SRB_TargStat, STATUS_CHKCOND);
  EXPECT_EQ(client.LastSense(), kNoMedium);
}

TEST_F(DelayedCompletionTest, AWholeDownloadThroughTheBusyWait) {
  Use(kDelayed);
  const std::vector<std::uint8_t> image = MakeContainer(5 * 32768 - 32, {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF});
  Client client;
  for (std::uint32_t at = 0; at < image.size(); at += 32768) {
    std::memcpy(client.buffer.data(), image.data() + at, 32768);
    ASSERT_EQ(client.Send(cmd::WriteMemory(at, 32768)), SS_PENDING);
    ASSERT_EQ(client.Wait(), SS_COMP);
  }
  ASSERT_EQ(client.Run(cmd::ProgramFlash(0, static_cast<std::uint32_t>(image.size()), 0)), SS_COMP);
  EXPECT_EQ(DriveAt().FlashDigest(0, static_cast<std::uint32_t>(image.size())),
            Fnv1a64(image.data(), image.size()));
  for (const TraceEntry& entry : aspisim::Trace()) EXPECT_TRUE(entry.delayed);
}

TEST_F(DelayedCompletionTest, OtherDrivesAnswerAtOnceMeanwhile) {
  Use(kDelayed);
  aspisim::PauseCompletions();
  Client slow(0, 0);
  ASSERT_EQ(slow.Send(cmd::Inquiry()), SS_PENDING);
  Client quick(0, 1);
  EXPECT_EQ(quick.Send(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(slow.Status(), SS_PENDING);
  aspisim::ResumeCompletions();
  EXPECT_EQ(slow.Wait(), SS_COMP);
}

TEST_F(DelayedCompletionTest, AnAbortedRequestNeverReachesTheDrive) {
  Use(kDelayed);
  aspisim::PauseCompletions();
  Client client;
  std::fill(client.buffer.begin(), client.buffer.end(), 0x12);
  ASSERT_EQ(client.Send(cmd::WriteMemory(0, 64)), SS_PENDING);
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &client.srb;
  EXPECT_EQ(aspisim::SendASPI32Command(&abort), SS_COMP);
  EXPECT_EQ(client.Status(), SS_ABORTED);
  aspisim::ResumeCompletions();
  // A request that completes normally afterwards shows the worker moved on.
  EXPECT_EQ(client.Run(cmd::TestUnitReady()), SS_ERR);
  EXPECT_EQ(DriveAt().Calls(Command::WriteMemory), 0u);
  EXPECT_EQ(DriveAt().Memory()[0], 0xFF);
}

TEST_F(DelayedCompletionTest, AReconfigurationCompletesWhatIsQueuedAndEndsTheThread) {
  Use(kDelayed);
  EXPECT_TRUE(aspisim::CompletionThreadRunning());
  aspisim::PauseCompletions();
  Client client;
  ASSERT_EQ(client.Send(cmd::Inquiry()), SS_PENDING);
  aspisim::Reset();
  // Completed, not lost, and nobody left to write into the request later.
  EXPECT_EQ(client.Status(), SS_COMP);
  EXPECT_EQ(client.Text(32, 4), "DK70");
  EXPECT_FALSE(aspisim::CompletionThreadRunning());
}

// A drive that takes seconds over one kind of command, as a real drive takes
// over programming its flash: only that command waits for the worker, every
// other one is answered within the call.
TEST_F(DelayedCompletionTest, ACommandDelayHoldsOnlyThatKindOfCommand) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "completion_delay_us": 100,
          "command_delays_ms": {"program_flash": 10000, "test_unit_ready": 0}}]}]})");
  const DeviceConfig& config = DriveAt().Config();
  EXPECT_EQ(CompletionDelay(config, Command::ProgramFlash), std::chrono::seconds(10));
  EXPECT_EQ(CompletionDelay(config, Command::TestUnitReady), std::chrono::microseconds(0));
  EXPECT_EQ(CompletionDelay(config, Command::Inquiry), std::chrono::microseconds(100));
  aspisim::PauseCompletions();
  Client client;
  ASSERT_EQ(client.Send(cmd::ProgramFlash(0, 32768, 0)), SS_PENDING);
  // The drive holds it: pending, and nothing programmed yet.
  EXPECT_EQ(DriveAt().ProgramCount(), 0u);
  EXPECT_EQ(client.Status(), SS_PENDING);
  // A reconfiguration completes it rather than leaving it pending for ten seconds.
  aspisim::ResumeCompletions();
  aspisim::Reset();
  EXPECT_EQ(client.Status(), SS_COMP);
}

TEST_F(DelayedCompletionTest, AnyCommandDelayServesEveryKindWithoutItsOwn) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"any": 1, "inquiry": 0}}]}]})");
  EXPECT_TRUE(aspisim::CompletionThreadRunning());
  Client client;
  EXPECT_EQ(client.Send(cmd::Inquiry()), SS_COMP) << "inquiry has a delay of its own: none";
  ASSERT_EQ(client.Send(cmd::TestUnitReady()), SS_PENDING);
  EXPECT_EQ(client.Wait(), SS_ERR);  // no disc: 2/3A/00, a millisecond later
  const auto trace = aspisim::Trace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_FALSE(trace[0].delayed);
  EXPECT_TRUE(trace[1].delayed);
}

TEST_F(DelayedCompletionTest, NoThreadWithoutADelayingDrive) {
  EXPECT_FALSE(aspisim::CompletionThreadRunning());
  Client client;
  EXPECT_EQ(client.Send(cmd::Inquiry()), SS_COMP);
}

}  // namespace
}  // namespace aspisim::test
