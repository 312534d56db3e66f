// Short answers: a drive that moves fewer bytes than the request allows, with
// GOOD, and the residual byte count the manager reports for it when the
// request asks (SRB_ENABLE_RESIDUAL_COUNT), written before the status.
#include <algorithm>
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// Wraps the extra keys into a configuration with one device, target 0 on adapter 0.
std::string OneDrive(const std::string& extra) {
  return R"({"adapters": [{"devices": [{"target": 0, )" + extra + "}]}]}";
}

// The request as the program sends it: its direction and the residual flag.
Cdb AskingResidual(Cdb cdb) {
  // ORs the flag in, so the direction bits the block already carries stay as they were.
  cdb.flags |= SRB_ENABLE_RESIDUAL_COUNT;
  return cdb;
}

using ShortAnswerTest = SimTest;

TEST_F(ShortAnswerTest, TheAdapterInquiryAdvertisesTheResidualByteCount) {
  // Adapter 1 has no devices, yet its adapter inquiry must advertise the residual count just like
  // adapter 0.
  Use(R"({"adapters": [{"devices": [{"target": 0}]}, {"max_targets": 0}]})");
  for (std::uint8_t adapter = 0; adapter < 2; ++adapter) {
    SCOPED_TRACE(int{adapter});
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = adapter;
    ASSERT_EQ(aspisim::SendASPI32Command(&inquiry), SS_COMP);
    EXPECT_EQ(inquiry.HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS], HA_RESIDUAL_COUNT_SUPPORTED);
  }
}

// An adapter configured as most ASPI managers are: it neither advertises the
// count nor writes it, on the call or on the worker, while the adapter beside
// it does both; the drive's answer is the same either way.
TEST_F(ShortAnswerTest, AnAdapterWithoutTheResidualCountNeitherAdvertisesNorReportsIt) {
  // Adapter 0 turns the count off; its target 1 has a completion delay so its request ends on the
  // worker; adapter 1 keeps the default; every device answers INQUIRY with 8 bytes.
  Use(R"({"adapters": [
    {"reports_residual_count": false, "devices": [
      {"target": 0, "faults": [{"command": "inquiry", "short_answer": 8}]},
      {"target": 1, "completion_delay_us": 100, "faults": [{"command": "inquiry", "short_answer": 8}]}]},
    {"devices": [{"target": 0, "faults": [{"command": "inquiry", "short_answer": 8}]}]}]})");
  const struct {
    std::uint8_t adapter, target;
    std::uint8_t residualFlags;
    std::uint32_t bufLenAfter;
  } cases[] = {{0, 0, 0, 36}, {0, 1, 0, 36}, {1, 0, HA_RESIDUAL_COUNT_SUPPORTED, 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.adapter) + ":" + std::to_string(c.target));
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = c.adapter;
    ASSERT_EQ(aspisim::SendASPI32Command(&inquiry), SS_COMP);
    EXPECT_EQ(inquiry.HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS], c.residualFlags);
    Client client(c.adapter, c.target);
    std::fill(client.buffer.begin(), client.buffer.end(), std::uint8_t{0xEE});
    EXPECT_EQ(client.Run(AskingResidual(cmd::Inquiry())), SS_COMP);
    EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, c.bufLenAfter);
    // Byte 7 no longer holds the 0xEE fill, so all eight bytes arrived; byte 8 still does.
    EXPECT_EQ(client.buffer[7], 0x00) << "the eight bytes came";
    EXPECT_EQ(client.buffer[8], 0xEE) << "nothing behind them";
  }
}

// What SRB_BufLen holds once the request has ended: the residual when the
// request asked for it, the length as sent when it did not.
struct ResidualRow {
  const char* name;
  std::string faults;
  Cdb cdb;
  bool asked;
  std::uint8_t status;
  std::uint32_t bufLenAfter;
};

// Lets gtest print a row by its name instead of its raw bytes.
void PrintTo(const ResidualRow& row, std::ostream* out) { *out << row.name; }

class ResidualCount : public SimTest, public testing::WithParamInterface<ResidualRow> {};

TEST_P(ResidualCount, IsLeftInTheLengthOnlyWhenAskedFor) {
  const ResidualRow& row = GetParam();
  Use(OneDrive(R"("faults": [)" + row.faults + "]"));
  Client client;
  // Rows with asked false send the block unchanged, without the residual flag.
  EXPECT_EQ(client.Run(row.asked ? AskingResidual(row.cdb) : row.cdb), row.status);
  EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, row.bufLenAfter);
}

// Worked rows: INQUIRY cut to 8 of 36 leaves 28; WRITE MEMORY taking 1000 of 4096 leaves 3096; a
// 300-byte read of the 128-byte page leaves 172; the failed drive-info read moved nothing and
// leaves all 50.
INSTANTIATE_TEST_SUITE_P(
    EveryDirection, ResidualCount,
    testing::Values(
        ResidualRow{"WholeDataInLeavesNothing", "", cmd::Inquiry(), true, SS_COMP, 0},
        ResidualRow{"WholeDataOutLeavesNothing", "", cmd::WriteMemory(0, 4096), true, SS_COMP, 0},
        ResidualRow{"ShortDataInLeavesWhatDidNotCome",
                    R"({"command": "inquiry", "short_answer": 8})", cmd::Inquiry(), true, SS_COMP, 28},
        ResidualRow{"ShortDataOutLeavesWhatWasNotTaken",
                    R"({"command": "write_memory", "short_answer": 1000})", cmd::WriteMemory(0, 4096), true,
                    SS_COMP, 3096},
        // The record is shorter than the request allows: the same as a short answer.
        ResidualRow{"ARecordShorterThanTheRequest", "", cmd::ReadSettingsPage(300), true, SS_COMP, 172},
        ResidualRow{"AFailedCommandMovedNothing", R"({"command": "read_drive_info", "sense": [5, 36, 0]})",
                    cmd::ReadDriveInfo(), true, SS_ERR, 50},
        ResidualRow{"NoDataNoResidual", "", cmd::PreventMediumRemoval(), true, SS_COMP, 0},
        ResidualRow{"NotAskedTheLengthStays", R"({"command": "inquiry", "short_answer": 8})", cmd::Inquiry(),
                    false, SS_COMP, 36},
        ResidualRow{"NotAskedTheLengthStaysForADataOut", R"({"command": "write_memory", "short_answer": 0})",
                    cmd::WriteMemory(0, 4096), false, SS_COMP, 4096}),
    [](const testing::TestParamInfo<ResidualRow>& row) { return std::string(row.param.name); });

TEST_F(ShortAnswerTest, AShortDataInDeliversItsFirstBytesAndLeavesTheRestOfTheBuffer) {
  // from_call 2 with calls 1 cuts only the second INQUIRY; the first gives the whole record to
  // compare against.
  Use(OneDrive(R"("faults": [{"command": "inquiry", "from_call": 2, "calls": 1, "short_answer": 8}])"));
  Client client;
  ASSERT_EQ(client.Run(AskingResidual(cmd::Inquiry())), SS_COMP);
  const std::vector<std::uint8_t> whole(client.buffer.begin(), client.buffer.begin() + 36);
  // Refilling keeps the bytes that do not come visible as 0xA5.
  std::fill(client.buffer.begin(), client.buffer.end(), 0xA5);
  ASSERT_EQ(client.Run(AskingResidual(cmd::Inquiry())), SS_COMP);
  // A short answer still ends with GOOD from adapter and target; only the length shows it.
  EXPECT_EQ(client.srb.SRB_HaStat, HASTAT_OK);
  EXPECT_EQ(client.srb.SRB_TargStat, STATUS_GOOD);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 8, client.buffer.begin())) << "the first 8 bytes came";
  for (std::size_t i = 8; i < 36; ++i) ASSERT_EQ(client.buffer[i], 0xA5) << "byte " << i << " did not come";
  EXPECT_EQ(aspisim::Trace().back().dataInLength, 8u);
  // Only the call named answers short.
  ASSERT_EQ(client.Run(AskingResidual(cmd::Inquiry())), SS_COMP);
  // The whole answer moves 36 of 36, so the residual is 0.
  EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, 0u);
}

TEST_F(ShortAnswerTest, AShortWriteMemoryTakesItsFirstBytesOnly) {
  Use(OneDrive(R"("faults": [{"command": "write_memory", "short_answer": 100}])"));
  Client client;
  // Each buffer byte holds its own index, so drive memory at 0x1000 + i shows which bytes were
  // taken.
  for (std::size_t i = 0; i < 256; ++i) client.buffer[i] = static_cast<std::uint8_t>(i);
  ASSERT_EQ(client.Run(AskingResidual(cmd::WriteMemory(0x1000, 256))), SS_COMP);
  // 256 sent, 100 taken: 156 left.
  EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, 156u);
  const SimulatedDrive& drive = DriveAt();
  EXPECT_EQ(drive.Memory()[0x1000 + 99], 99);
  // Memory never written reads 0xFF, so byte 100 shows where the drive stopped.
  EXPECT_EQ(drive.Memory()[0x1000 + 100], 0xFF) << "never written";
  const TraceEntry entry = aspisim::Trace().back();
  EXPECT_EQ(entry.dataOutLength, 256u) << "what was sent";
  EXPECT_EQ(entry.dataOutTaken, 100u) << "what the drive took";
  // The digest covers all 256 bytes sent, not only the 100 taken.
  EXPECT_EQ(entry.dataOutDigest, Fnv1a64(client.buffer.data(), 256));
  // The drive programs only what it took.
  ASSERT_EQ(client.Run(cmd::FinishDownload()), SS_COMP);
  // LastProgrammed is empty until something is programmed, so its presence is checked before
  // offset and length are read.
  ASSERT_TRUE(drive.LastProgrammed().has_value());
  EXPECT_EQ(drive.LastProgrammed()->offset, 0x1000u);
  EXPECT_EQ(drive.LastProgrammed()->length, 100u);
}

TEST_F(ShortAnswerTest, AShortSettingsPageWriteKeepsTheRestOfThePage) {
  Use(OneDrive(R"("faults": [{"command": "write_settings_page", "short_answer": 100}])"));
  Client client;
  // auto deduces a value type here, so this is a copy of the page taken before the write.
  const auto before = DriveAt().SettingsPage();
  std::fill(client.buffer.begin(), client.buffer.begin() + 128, 0x3C);
  ASSERT_EQ(client.Run(AskingResidual(cmd::WriteSettingsPage())), SS_COMP);
  // 128 sent, 100 taken: 28 left.
  EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, 28u);
  const auto& page = DriveAt().SettingsPage();
  EXPECT_EQ(page[99], 0x3C);
  EXPECT_TRUE(std::equal(page.begin() + 100, page.end(), before.begin() + 100)) << "bytes 100..127 stay the drive's";
  EXPECT_EQ(aspisim::Trace().back().dataOutTaken, 100u);
}

TEST_F(ShortAnswerTest, ARequestOnTheWorkerGetsOnlyTheBytesThatCameAndItsResidual) {
  // The completion delay ends the request on the worker, so Send returns SS_PENDING and Wait spins
  // until the final status appears.
  Use(OneDrive(R"("completion_delay_us": 50, "faults": [{"command": "read_settings_page", "short_answer": 100}])"));
  Client client;
  std::fill(client.buffer.begin(), client.buffer.end(), 0xA5);
  ASSERT_EQ(client.Send(AskingResidual(cmd::ReadSettingsPage())), SS_PENDING);
  ASSERT_EQ(client.Wait(), SS_COMP);
  // The residual 128 - 100 = 28 is already in SRB_BufLen once Wait sees the final status.
  EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, 28u);
  EXPECT_EQ(client.buffer[99], DriveAt().SettingsPage()[99]);
  for (std::size_t i = 100; i < 128; ++i) ASSERT_EQ(client.buffer[i], 0xA5) << i;
  // The trace marks this request as completed after a delay.
  EXPECT_TRUE(aspisim::Trace().back().delayed);
}

TEST_F(ShortAnswerTest, AnAnswerNoShorterThanTheCommandMovesIsWholeAndACommandWithoutDataIsCarriedOut) {
  // 84 equals the whole identification record, so that answer is whole with residual 0; 0 on TEST
  // UNIT READY, which moves no data, still lets the command run once.
  Use(OneDrive(R"("disc": "present", "faults": [{"command": "read_identification", "short_answer": 84},
                                                {"command": "test_unit_ready", "short_answer": 0}])"));
  Client client;
  EXPECT_EQ(client.Run(AskingResidual(cmd::ReadIdentification())), SS_COMP);
  EXPECT_EQ(std::uint32_t{client.srb.SRB_BufLen}, 0u);
  EXPECT_EQ(client.Run(cmd::TestUnitReady()), SS_COMP);
  EXPECT_EQ(DriveAt().Calls(Command::TestUnitReady), 1u);
}

TEST_F(ShortAnswerTest, TheConfigurationTakesAShortAnswerOnlyAsAFault) {
  // 65536 is accepted while 65537 below is refused, making it the largest value allowed.
  Use(OneDrive(R"("faults": [{"command": "any", "from_call": 2, "calls": 3, "short_answer": 65536}])"));
  const FailureConfig& failure = DriveAt().Config().faults.at(0).failure;
  EXPECT_EQ(failure.kind, FailureConfig::Kind::ShortAnswer);
  EXPECT_EQ(failure.moved, 65536u);

  // Each bad configuration pairs with a fragment of the error it must produce: out of range,
  // negative, a string, combined with another failure kind, with ha_stat or targ_stat, or inside
  // stop_answering.
  const struct {
    std::string json;
    std::string message;
  } refused[] = {
      {OneDrive(R"("faults": [{"command": "inquiry", "short_answer": 65537}])"), "short_answer: must lie between"},
      {OneDrive(R"("faults": [{"command": "inquiry", "short_answer": -1}])"), "short_answer: must not be negative"},
      {OneDrive(R"("faults": [{"command": "inquiry", "short_answer": "8"}])"), "short_answer: expected a whole number"},
      {OneDrive(R"("faults": [{"command": "inquiry", "short_answer": 8, "status": "SS_ERR"}])"),
       "needs exactly one of"},
      {OneDrive(R"("faults": [{"command": "inquiry", "short_answer": 8, "ha_stat": 9}])"),
       "ha_stat: a short answer ends with GOOD"},
      {OneDrive(R"("faults": [{"command": "inquiry", "short_answer": 8, "targ_stat": 2}])"),
       "targ_stat: only a \"status\" failure"},
      {OneDrive(R"("stop_answering": {"command": "inquiry", "short_answer": 8})"),
       "stop_answering: unknown key \"short_answer\""},
  };
  // Configure returns the error text rather than asserting as Use does, and only the fragment is
  // matched, so the rest of the message may change.
  for (const auto& c : refused) {
    const std::string error = aspisim::Configure(c.json);
    EXPECT_NE(error.find(c.message), std::string::npos) << c.json << "\nerror: " << error;
  }
}

}  // namespace
}  // namespace aspisim::test
