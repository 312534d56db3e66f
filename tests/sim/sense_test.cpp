// The sense area: written only when there is sense to report, never more
// than SRB_SenseLen bytes and never past the area.
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

using SenseAreaTest = SimTest;

TEST_F(SenseAreaTest, ASuccessfulCommandLeavesEarlierSenseInPlace) {
  Client client;
  // A READ(10) block is unknown to the simulator, so this fills the sense area with
  // invalid-command sense that the successes below must leave alone.
  ASSERT_EQ(client.Run(cmd::Make({0x28}, 0, 0)), SS_ERR);
  const Sense failed = client.SenseArea();
  EXPECT_EQ(client.LastSense(), kInvalidCommand);
  const Cdb successes[] = {cmd::Inquiry(), cmd::ReadIdentification(), cmd::ReadSettingsPage(),
                           cmd::WriteMemory(0, 8), cmd::PreventMediumRemoval()};
  for (const Cdb& cdb : successes) {
    ASSERT_EQ(client.Run(cdb), SS_COMP);
    // All 18 sense bytes must stay as the failure left them after each success.
    EXPECT_EQ(client.SenseArea(), failed);
    EXPECT_EQ(client.srb.SRB_TargStat, STATUS_GOOD);
  }
  // The trace confirms the last command wrote no sense.
  EXPECT_FALSE(aspisim::Trace().back().senseWritten);
}

TEST_F(SenseAreaTest, TheAreaTakesNoMoreThanAskedAndNoMoreThanItHolds) {
  struct Case {
    std::uint8_t senseLen;
    std::size_t written;
  };
  // Each pair is SRB_SenseLen and how many leading bytes receive sense: capped at 18, and none for
  // length 0.
  const Case cases[] = {{0, 0}, {4, 4}, {18, 18}, {20, 18}, {255, 18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.senseLen});
    Client client;
    client.Prepare(cmd::Inquiry());
    // The 0xEE fill must survive from byte `written` to the end of the area.
    std::memset(client.srb.SenseArea, 0xEE, sizeof client.srb.SenseArea);
    client.srb.SRB_SenseLen = c.senseLen;
    // Prepare sets SRB_SenseLen to 18, so the length is set after it and the request is sent
    // directly rather than through Run, which would prepare it again; opcode 0x28 forces sense.
    client.srb.CDBByte[0] = 0x28;
    ASSERT_EQ(aspisim::SendASPI32Command(&client.srb), SS_ERR);
    for (std::size_t i = 0; i < sizeof client.srb.SenseArea; ++i)
      EXPECT_EQ(client.srb.SenseArea[i] == 0xEE, i >= c.written) << "byte " << i;
  }
}

}  // namespace
}  // namespace aspisim::test
