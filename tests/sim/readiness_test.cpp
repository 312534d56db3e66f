// START STOP UNIT and TEST UNIT READY with and without a disc, and PREVENT
// ALLOW MEDIUM REMOVAL.
#include "sim_client.h"

namespace aspisim::test {
namespace {

// A completed command has no sense. Answers records this all-zero triple for it so that successes
// and failures compare in one vector.
constexpr SenseTriple kGood{0, 0, 0};

// The commands run in order on one client, so state a drive carries between calls, such as the
// spin-up count, shows in the answers.
std::vector<SenseTriple> Answers(Client& client, const std::vector<Cdb>& commands) {
  std::vector<SenseTriple> answers;
  for (const Cdb& cdb : commands)
    answers.push_back(client.Run(cdb) == SS_COMP ? kGood : client.LastSense());
  return answers;
}

using ReadinessTest = SimTest;

TEST_F(ReadinessTest, StartStopUnitAnswersByDisc) {
  struct Case {
    const char* disc;
    std::vector<SenseTriple> expected;
  };
  // Judging by the cases, becoming_ready without a count gives one becoming-ready answer, a count
  // of 3 gives three, and 0 is ready at once.
  const Case cases[] = {
      {R"("disc": "present")", {kGood, kGood}},
      {R"("disc": "absent")", {kNoMedium, kNoMedium}},
      {R"("disc": "becoming_ready")", {kBecomingReady, kGood, kGood}},
      {R"("disc": "becoming_ready", "becoming_ready_calls": 3)",
       {kBecomingReady, kBecomingReady, kBecomingReady, kGood}},
      {R"("disc": "becoming_ready", "becoming_ready_calls": 0)", {kGood}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disc);
    // The disc fields are spliced into a single device at target 0 of adapter 0.
    Use(std::string(R"({"adapters": [{"devices": [{"target": 0, )") + c.disc + "}]}]}");
    Client client;
    EXPECT_EQ(Answers(client, std::vector<Cdb>(c.expected.size(), cmd::StartStopUnit())), c.expected);
  }
}

// With no configuration, both START STOP UNIT and TEST UNIT READY end SS_ERR with check condition
// and no-medium sense.
TEST_F(ReadinessTest, TheDefaultDriveHasNoDisc) {
  Client client;
  EXPECT_EQ(client.Run(cmd::StartStopUnit()), SS_ERR);
  EXPECT_EQ(client.srb.SRB_TargStat, STATUS_CHKCOND);
  EXPECT_EQ(client.LastSense(), kNoMedium);
  EXPECT_EQ(client.Run(cmd::TestUnitReady()), SS_ERR);
  EXPECT_EQ(client.LastSense(), kNoMedium);
}

TEST_F(ReadinessTest, TestUnitReadyAndStartStopShareTheSpinUp) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "disc": "becoming_ready", "becoming_ready_calls": 2}]}]})");
  Client client;
  // One count of 2 serves both commands: TEST UNIT READY uses the first, START STOP UNIT the
  // second, so the next TEST UNIT READY is good.
  EXPECT_EQ(Answers(client, {cmd::TestUnitReady(), cmd::StartStopUnit(), cmd::TestUnitReady()}),
            (std::vector<SenseTriple>{kBecomingReady, kBecomingReady, kGood}));
}

TEST_F(ReadinessTest, PreventMediumRemovalIsKept) {
  Client client;
  EXPECT_FALSE(DriveAt().MediumRemovalPrevented());
  EXPECT_EQ(client.Run(cmd::PreventMediumRemoval()), SS_COMP);
  EXPECT_TRUE(DriveAt().MediumRemovalPrevented());
  // Opcode 0x1E with byte 4 zero allows removal again, clearing what the previous command set.
  EXPECT_EQ(client.Run(cmd::Make({0x1E, 0, 0, 0, 0}, 0, 0)), SS_COMP);
  EXPECT_FALSE(DriveAt().MediumRemovalPrevented());
}

}  // namespace
}  // namespace aspisim::test
