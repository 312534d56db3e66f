// The drive's return after programming: unit attention, then "becoming
// ready", then ready or "no medium"; INQUIRY answered throughout with the new
// revision; the container's triple kept in the settings page; the loader left.
#include <cctype>
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// The triple the programmed containers carry; the tests look for it at bytes 122..127 of the
// settings page.
constexpr std::array<std::uint8_t, 6> kNewTriple = {0x11, 0xEE, 0x22, 0xDD, 0x33, 0xCC};

// Copies the image to the front of the buffer, writes it to drive memory at offset 0, then
// programs flash from there with mode 0; an ASSERT failure here returns only from this helper, not
// from the calling test.
void Program(Client& client, const std::vector<std::uint8_t>& data) {
  std::memcpy(client.buffer.data(), data.data(), data.size());
  ASSERT_EQ(client.Run(cmd::WriteMemory(0, static_cast<std::uint32_t>(data.size()))), SS_COMP);
  ASSERT_EQ(client.Run(cmd::ProgramFlash(0, static_cast<std::uint32_t>(data.size()), 0)), SS_COMP);
}

// 4096 bytes of one value and no container tag, so programming them starts the restart but leaves
// the settings-page triple as it was.
std::vector<std::uint8_t> RawBytes() { return std::vector<std::uint8_t>(4096, 0x5A); }

// What TEST UNIT READY answers, call after call: GOOD as an empty sense.
std::vector<SenseTriple> ReadinessAnswers(Client& client, int count) {
  // Each TEST UNIT READY is sent and waited for in turn, so each answer uses up one step of the
  // restart sequence.
  std::vector<SenseTriple> answers;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t status = client.Run(cmd::TestUnitReady());
    // A completed command becomes the zero triple so that it compares equal to kGood.
    answers.push_back(status == SS_COMP ? SenseTriple{0, 0, 0} : client.LastSense());
  }
  return answers;
}

constexpr SenseTriple kGood{0, 0, 0};

struct RestartCase {
  const char* name;
  const char* device;
  std::vector<SenseTriple> expected;
};

class RestartSequence : public SimTest, public testing::WithParamInterface<RestartCase> {};

TEST_P(RestartSequence, TestUnitReadyAfterProgramming) {
  const RestartCase& c = GetParam();
  // c.device is spliced into target 0's object, so each row supplies only its extra keys.
  Use(std::string(R"({"adapters": [{"devices": [{"target": 0, )") + c.device + "}]}]}");
  Client client;
  Program(client, RawBytes());
  // Exactly as many commands are sent as the row expects answers, so nothing after the listed
  // answers is checked.
  EXPECT_EQ(ReadinessAnswers(client, static_cast<int>(c.expected.size())), c.expected);
}

// Rows: by default one attention, then no medium without a disc; with a disc the configured
// attentions and becoming-ready answers come first and GOOD follows; unit_attention 0 skips the
// attention.
INSTANTIATE_TEST_SUITE_P(
    Restart, RestartSequence,
    testing::Values(
        RestartCase{"default", R"("disc": "absent")", {kUnitAttention, kNoMedium, kNoMedium}},
        RestartCase{"three attentions, disc", R"("disc": "present", "restart": {"unit_attention": 3})",
                    {kUnitAttention, kUnitAttention, kUnitAttention, kGood}},
        RestartCase{"attention then not ready",
                    R"("disc": "present", "restart": {"unit_attention": 1, "not_ready": 2})",
                    {kUnitAttention, kBecomingReady, kBecomingReady, kGood, kGood}},
        RestartCase{"back at once", R"("disc": "present", "restart": {"unit_attention": 0})", {kGood}},
        RestartCase{"not ready only, no disc", R"("restart": {"unit_attention": 0, "not_ready": 1})",
                    {kBecomingReady, kNoMedium}}),
    [](const testing::TestParamInfo<RestartCase>& param) {
      std::string name = param.param.name;
      // Test names allow only letters, digits and underscores, so spaces and commas in the row
      // names become underscores.
      for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

using RestartTest = SimTest;

TEST_F(RestartTest, InquiryAnswersThroughoutWithTheNewRevision) {
  // Two attentions are configured so that the INQUIRY after programming falls inside the restart.
  Use(R"({"adapters": [{"devices": [{"target": 0, "restart": {"unit_attention": 2},
          "revision_after_update": "DK99"}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  // The default revision before programming; after it, INQUIRY reports revision_after_update while
  // the restart is still under way.
  EXPECT_EQ(client.Text(32, 4), "DK70");
  Program(client, RawBytes());
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(client.Text(32, 4), "DK99");
  // DriveAt reads the drive's own state, showing the revision changed on the drive and not only in
  // the answer.
  EXPECT_EQ(DriveAt().Revision(), "DK99");
  // INQUIRY used up none of the two attentions.
  EXPECT_EQ(ReadinessAnswers(client, 3), (std::vector<SenseTriple>{kUnitAttention, kUnitAttention, kNoMedium}));
}

// The default drive: the first command after programming other than INQUIRY takes the single
// attention, and the next one completes.
TEST_F(RestartTest, EveryOtherCommandReportsTheRestartFirst) {
  Client client;
  Program(client, RawBytes());
  EXPECT_EQ(client.Run(cmd::ReadIdentification()), SS_ERR);
  EXPECT_EQ(client.LastSense(), kUnitAttention);
  EXPECT_EQ(client.Run(cmd::ReadIdentification()), SS_COMP);
}

TEST_F(RestartTest, AttentionThatNeverEnds) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "restart": {"unit_attention": "forever"}}]}]})");
  Client client;
  Program(client, RawBytes());
  // With "forever" the attention never runs out; 5000 calls in a row must each still get it.
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(client.Run(cmd::TestUnitReady()), SS_ERR) << i;
    ASSERT_EQ(client.LastSense(), kUnitAttention) << i;
  }
  // INQUIRY still completes, and the drive still reports that it is restarting.
  EXPECT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_TRUE(DriveAt().Restarting());
}

TEST_F(RestartTest, AProgrammedContainerLeavesItsTripleInTheSettingsPage) {
  Client client;
  // MakeContainer builds a tagged image, so programming it copies its triple into the last six
  // bytes of the 128-byte page.
  Program(client, MakeContainer(1000, kNewTriple));
  const auto& page = DriveAt().SettingsPage();
  EXPECT_EQ(std::vector<std::uint8_t>(page.begin() + 122, page.end()),
            std::vector<std::uint8_t>(kNewTriple.begin(), kNewTriple.end()));
  // The rest of the page stays.
  EXPECT_EQ(page[7], 'A');
}

TEST_F(RestartTest, OnlyATaggedContainerChangesTheTriple) {
  std::vector<std::uint8_t> almost = MakeContainer(1000, kNewTriple);
  // Byte 13 belongs to the 14-byte tag, so the container is no longer recognised.
  almost[13] = 0;  // "ZOV F/W File " and a zero byte
  Client client;
  Program(client, almost);
  const auto& page = DriveAt().SettingsPage();
  // Bytes 122 and 127 keep the default page's values and not kNewTriple's 0x11 and 0xCC.
  EXPECT_EQ(page[122], 0x4C);
  EXPECT_EQ(page[127], 0xFF);
}

TEST_F(RestartTest, TheLoaderIsLeftAfterASuccessfulProgramming) {
  // A loader that shows its own revision before the update and a new one after it.
  Use(R"({"adapters": [{"devices": [{"target": 0, "loader_state": true, "revision": "BOOT",
          "revision_after_update": "DK73"}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(client.Text(20, 4), "SAFE");
  EXPECT_EQ(client.Text(32, 4), "BOOT");
  // A tagged container programmed from the loader ends loader state at once, while the restart is
  // still pending.
  Program(client, MakeContainer(2000, kNewTriple));
  EXPECT_FALSE(DriveAt().InLoaderState());
  // INQUIRY now shows no boot marker and the new revision.
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_NE(client.Text(20, 4), "SAFE");
  EXPECT_EQ(client.Text(32, 4), "DK73");
  // The firmware knows the identity commands again, after the restart.
  EXPECT_EQ(client.Run(cmd::ReadIdentification()), SS_ERR);
  // The first identification request took the unit attention; this one completes and returns a
  // record starting with the default family letter.
  EXPECT_EQ(client.Run(cmd::ReadIdentification()), SS_COMP);
  EXPECT_EQ(client.buffer[0], 'D');
}

TEST_F(RestartTest, ARefusedProgrammingRestartsNothing) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "loader_state": true}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::WriteMemory(0, 64)), SS_COMP);
  // Mode 5 makes the programming fail, so the drive stays in the loader, no restart begins and the
  // revision is unchanged; the first TEST UNIT READY already answers no medium.
  ASSERT_EQ(client.Run(cmd::ProgramFlash(0, 64, 5)), SS_ERR);
  EXPECT_TRUE(DriveAt().InLoaderState());
  EXPECT_FALSE(DriveAt().Restarting());
  EXPECT_EQ(DriveAt().Revision(), "DK70");
  EXPECT_EQ(ReadinessAnswers(client, 1), (std::vector<SenseTriple>{kNoMedium}));
}

}  // namespace
}  // namespace aspisim::test
