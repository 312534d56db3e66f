// How a capture is written down, on captures a real drive could give and a
// simulated one never does: answers the format cannot hold are noted where
// they belong and never corrected, bytes that may hold a serial number stay
// out unless asked for, refusals become faults call by call, a drive gone
// quiet becomes a drive that stops answering. Each file is read back by the
// simulator, and where a record goes through, the simulated drive is checked
// to give the captured bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "capture/json_text.h"
#include "capture/sim_config_writer.h"
#include "capture_harness.h"

namespace burnkit::testing {
namespace {

using capture::CallAnswer;
using capture::CapturedDrive;
using capture::CapturedInstallation;
using capture::ReadCommand;
using nlohmann::json;

constexpr std::uint8_t kComp = 0x01;
constexpr std::uint8_t kErr = 0x04;

// ---- captures made by hand ----------------------------------------------------------

CallAnswer Good(ReadCommand command, std::uint32_t call, std::initializer_list<std::pair<std::size_t, std::string>> bytes,
                std::uint32_t length) {
  CallAnswer answer;
  answer.command = command;
  answer.call = call;
  answer.completed = true;
  answer.status = kComp;
  answer.requested = length;
  answer.moved = length;
  for (const auto& [at, text] : bytes) std::memcpy(answer.data.data() + at, text.data(), text.size());
  return answer;
}

CallAnswer Inquiry(std::uint32_t call, const std::string& vendor = "ZOV     ",
                   const std::string& product = "DVD-RW VNL-207  ", const std::string& revision = "DK70") {
  CallAnswer answer = Good(ReadCommand::Inquiry, call, {{8, vendor}, {16, product}, {32, revision}}, 36);
  answer.data[0] = 0x05;
  answer.data[1] = 0x80;
  answer.data[3] = 0x02;
  answer.data[4] = 31;
  return answer;
}

CallAnswer DriveInfo(std::uint32_t call, std::uint16_t pageLength = 128) {
  CallAnswer answer = Good(ReadCommand::ReadDriveInfo, call, {{18, "VNL-207"}}, 50);
  answer.data[46] = static_cast<std::uint8_t>(pageLength >> 8);
  answer.data[47] = static_cast<std::uint8_t>(pageLength);
  return answer;
}

CallAnswer Identification(std::uint32_t call) { return Good(ReadCommand::ReadIdentification, call, {{0, "D"}}, 84); }

CallAnswer Page(std::uint32_t call, std::uint32_t length = 128) {
  CallAnswer answer = Good(ReadCommand::ReadSettingsPage, call, {}, length);
  for (std::size_t i = 0; i < 128; ++i) answer.data[i] = static_cast<std::uint8_t>(i * 7);
  return answer;
}

CallAnswer FlashSize(std::uint32_t call) {
  return Good(ReadCommand::ReadFlashSize, call, {{0, std::string("\x00\x20\x00\x00", 4)}}, 4);
}

CallAnswer Refused(ReadCommand command, std::uint32_t call, std::uint8_t key = 5, std::uint8_t code = 0x20) {
  CallAnswer answer;
  answer.command = command;
  answer.call = call;
  answer.completed = true;
  answer.status = kErr;
  answer.targStat = 0x02;
  answer.sense[0] = 0x70;
  answer.sense[2] = key;
  answer.sense[7] = 10;
  answer.sense[12] = code;
  answer.requested = 36;
  return answer;
}

CallAnswer Silent(ReadCommand command, std::uint32_t call) {
  CallAnswer answer;
  answer.command = command;
  answer.call = call;
  answer.completed = true;
  answer.status = 0x82;  // SS_NO_DEVICE
  answer.haStat = 0x11;  // HASTAT_SEL_TO
  return answer;
}

// One adapter with one CD/DVD drive at target 0 that answered these calls.
CapturedInstallation OneDrive(std::vector<CallAnswer> calls) {
  CapturedInstallation seen;
  seen.supportInfo = 0x0101;
  seen.adapters.push_back({kComp, 8, 0x02});
  for (std::uint8_t t = 0; t < 8; ++t) seen.addresses.push_back({0, t, t == 0 ? kComp : std::uint8_t{0x82}, 5});
  CapturedDrive drive;
  drive.calls = std::move(calls);
  seen.drives.push_back(std::move(drive));
  return seen;
}

// The whole sequence of a drive that answers everything.
std::vector<CallAnswer> Answering() {
  return {Inquiry(1), DriveInfo(1), Identification(1), Identification(2), Inquiry(2),
          DriveInfo(2), Page(1),     FlashSize(1),      Inquiry(3)};
}

json Device(const capture::SimConfig& config) {
  return json::parse(config.text).at("adapters").at(0).at("devices").at(0);
}

// The file is one the simulator takes; the drive it makes is handed back.
const aspisim::SimulatedDrive& Replayed(const capture::SimConfig& config) {
  EXPECT_EQ(aspisim::Configure(config.text), "") << config.text;
  const aspisim::SimulatedDrive* drive = aspisim::Drive(0, 0);
  if (drive == nullptr) throw std::runtime_error("no drive at adapter 0, target 0 in\n" + config.text);
  return *drive;
}

class WriterTest : public ::testing::Test {
 protected:
  void TearDown() override { aspisim::Reset(); }
};

// ---- the records ----------------------------------------------------------------------

TEST_F(WriterTest, AnAnsweringDriveIsWrittenAsItAnsweredAndNothingIsNoted) {
  const auto config = capture::WriteSimConfig(OneDrive(Answering()));
  EXPECT_EQ(config.notHeld, 0u) << config.text;
  EXPECT_EQ(config.leftOut, 0u);
  const json device = Device(config);
  EXPECT_EQ(device.at("vendor"), "ZOV");
  EXPECT_EQ(device.at("faults"), json::array());
  EXPECT_FALSE(device.contains("stop_answering"));
  EXPECT_FALSE(device.contains("completion_delay_us"));
  const auto& drive = Replayed(config);
  const auto page = Page(1).data;
  EXPECT_TRUE(std::equal(page.begin(), page.end(), drive.SettingsPage().begin()));
}

// Standard INQUIRY bytes a drive fills otherwise than the simulator (a
// peripheral qualifier, another version, flags) are named, not corrected.
TEST_F(WriterTest, InquiryBytesTheSimulatorAnswersOtherwiseAreNoted) {
  auto calls = Answering();
  for (auto& call : calls) {
    if (call.command != ReadCommand::Inquiry) continue;
    call.data[0] = 0x25;  // qualifier 1, type 5
    call.data[2] = 0x05;  // SPC-3
    call.data[7] = 0x10;
  }
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(config.notHeld, 1u);
  const std::string comment = Device(config).at("comment");
  EXPECT_NE(comment.find("INQUIRY bytes 0..7 are 25 80 05 02 1F 00 00 10 as the drive gave them; the simulator answers "
                         "05 80 00 02 1F 00 00 00"),
            std::string::npos)
      << comment;
}

struct TextCase {
  const char* name;
  std::string vendor;     // 8 bytes as the drive gave them
  std::string written;    // "vendor" in the file
  bool held;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextFields : public WriterTest, public ::testing::WithParamInterface<TextCase> {};

// A text field goes into the file byte for byte where JSON can carry it
// (any ASCII, zero and control bytes as escapes, well-formed UTF-8); bytes
// from 0x80 up that are not stand as '?', with the bytes in the comment.
TEST_P(TextFields, AreKeptByteForByteWhereJsonCanCarryThem) {
  const TextCase& c = GetParam();
  auto calls = Answering();
  calls[0] = Inquiry(1, c.vendor);
  calls[4] = Inquiry(2, c.vendor);
  calls[8] = Inquiry(3, c.vendor);
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(Device(config).at("vendor").get<std::string>(), c.written);
  EXPECT_EQ(config.notHeld, c.held ? 0u : 1u);
  const auto inquiry = Replayed(config).InquiryData();
  const std::string replayed(reinterpret_cast<const char*>(&inquiry[8]), 8);
  if (c.held) {
    EXPECT_EQ(replayed, c.vendor);
  } else {
    EXPECT_NE(Device(config).at("comment").get<std::string>().find("vendor is "), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Vendor, TextFields,
    ::testing::Values(TextCase{"Padded", "ZOV     ", "ZOV", true},
                      TextCase{"ZeroAndControlBytes", std::string("Z\0V\x01\x1f\x7f  ", 8), std::string("Z\0V\x01\x1f\x7f", 6), true},
                      TextCase{"QuoteAndBackslash", "\"\\\"\\    ", "\"\\\"\\", true},
                      TextCase{"WellFormedUtf8", "Z\xc3\xa9V    ", "Z\xc3\xa9V", true},
                      TextCase{"Latin1Byte", "Z\xe9V     ", "Z?V", false},
                      TextCase{"CutUtf8", "ZOV    \xc3", "ZOV    ?", false}),
    [](const ::testing::TestParamInfo<TextCase>& c) { return std::string(c.param.name); });

TEST_F(WriterTest, AFamilyByteFrom0x80UpStandsAsAQuestionMark) {
  auto calls = Answering();
  calls[2].data[0] = 0xC4;
  calls[3].data[0] = 0xC4;
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(Device(config).at("family"), "?");
  EXPECT_EQ(config.notHeld, 1u);
  EXPECT_NE(Device(config).at("comment").get<std::string>().find("0xC4"), std::string::npos);
}

// The bytes the program never reads may hold the drive's serial number: left
// out, and said so, unless the person asked to keep them.
TEST_F(WriterTest, UnreadRecordBytesStayOutUnlessAskedFor) {
  auto calls = Answering();
  for (auto& call : calls) {
    if (call.command == ReadCommand::ReadIdentification) std::memcpy(call.data.data() + 10, "SN12345678", 10);
    if (call.command == ReadCommand::ReadDriveInfo) std::memcpy(call.data.data() + 2, "X9", 2);
  }
  const auto quiet = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(quiet.text.find("53 4E 31 32"), std::string::npos) << quiet.text;  // "SN12"
  EXPECT_EQ(quiet.text.find("SN1234"), std::string::npos);
  EXPECT_EQ(quiet.leftOut, 2u);
  EXPECT_NE(quiet.text.find("--keep-serial-numbers"), std::string::npos);

  const auto kept = capture::WriteSimConfig(OneDrive(calls), {.keepSerialNumbers = true});
  EXPECT_EQ(kept.leftOut, 0u);
  EXPECT_EQ(kept.notHeld, 2u);
  const std::string comment = Device(kept).at("comment");
  EXPECT_NE(comment.find("53 4E 31 32 33 34 35 36 37 38"), std::string::npos) << comment;
  EXPECT_NE(comment.find("58 39"), std::string::npos) << comment;
  Replayed(kept);
}

TEST_F(WriterTest, APageLongerThan128BytesKeepsItsLengthAndNamesTheRest) {
  auto calls = Answering();
  calls[1] = DriveInfo(1, 300);
  calls[5] = DriveInfo(2, 300);
  calls[6] = Page(1, 300);
  CapturedInstallation seen = OneDrive(calls);
  seen.drives[0].pageBeyond.assign(172, 0x5A);
  const auto config = capture::WriteSimConfig(seen, {.keepSerialNumbers = true});
  const json device = Device(config);
  EXPECT_EQ(device.at("settings_page_length"), 300);
  const std::string comment = device.at("comment");
  EXPECT_NE(comment.find("settings page length is 300, not 128; kept as the drive gave it"), std::string::npos);
  EXPECT_NE(comment.find("The 172 settings page bytes beyond the 128"), std::string::npos) << comment;
  EXPECT_NE(comment.find("5A 5A 5A"), std::string::npos);
  EXPECT_EQ(Replayed(config).SettingsPage()[1], 7);
}

TEST_F(WriterTest, AShortPageIsTheDrivesBytesThenTheDefaultPages) {
  auto calls = Answering();
  calls[1] = DriveInfo(1, 64);
  calls[5] = DriveInfo(2, 64);
  calls[6] = Page(1, 64);
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  const auto& page = Replayed(config).SettingsPage();
  EXPECT_EQ(page[63], static_cast<std::uint8_t>(63 * 7));
  EXPECT_EQ(page[64], 0);
  EXPECT_EQ(page[122], 0x4C) << "the default page's triple where the drive gave nothing";
  EXPECT_NE(Device(config).at("comment").get<std::string>().find("READ SETTINGS PAGE gave 64 of its 128 bytes"),
            std::string::npos);
}

TEST_F(WriterTest, AnAnswerThatDiffersFromCallToCallIsNoted) {
  auto calls = Answering();
  calls[4] = Inquiry(2, "ZOV     ", "DVD-RW VNL-207  ", "DK71");
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(Device(config).at("revision"), "DK70") << "the first whole answer counts";
  EXPECT_EQ(config.notHeld, 1u);
  EXPECT_NE(Device(config).at("comment").get<std::string>().find("INQUIRY call 2 gave other bytes than INQUIRY call 1"),
            std::string::npos);
}

// ---- refusals and silence -------------------------------------------------------------

TEST_F(WriterTest, RefusalsBecomeFaultsCallByCall) {
  auto calls = Answering();
  calls[2] = Refused(ReadCommand::ReadIdentification, 1, 6, 0x29);  // once, then answered
  calls[6] = Refused(ReadCommand::ReadSettingsPage, 1);              // its only call: for good
  calls[7] = Refused(ReadCommand::ReadFlashSize, 1, 5, 0x24);
  calls[7].sense[15] = 0x80;  // more than key, code and qualifier: all 18 bytes go
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(Device(config).at("faults"), json::parse(R"([
    {"command": "read_identification", "from_call": 1, "calls": 1, "sense": [6, 41, 0]},
    {"command": "read_settings_page", "from_call": 1, "sense": [5, 32, 0]},
    {"command": "read_flash_size", "from_call": 1,
     "sense_bytes": [112, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 36, 0, 0, 128, 0, 0]}])"));
  EXPECT_FALSE(Device(config).contains("stop_answering"));
}

TEST_F(WriterTest, SenseBesideAnotherStatusIsKeptAndNoted) {
  auto calls = Answering();
  calls[7] = Refused(ReadCommand::ReadFlashSize, 1);
  calls[7].targStat = 0x08;  // BUSY, with sense
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(config.notHeld, 1u);
  EXPECT_NE(Device(config).at("comment").get<std::string>().find("target status 0x08 beside its sense"),
            std::string::npos);
}

TEST_F(WriterTest, ADriveThatFallsSilentStopsAnsweringWhereItFell) {
  std::vector<CallAnswer> calls = {Inquiry(1), DriveInfo(1), Identification(1)};
  calls.push_back(Silent(ReadCommand::ReadIdentification, 2));
  calls.push_back(Silent(ReadCommand::Inquiry, 2));
  calls.push_back(Silent(ReadCommand::ReadDriveInfo, 2));
  calls.push_back(Silent(ReadCommand::ReadFlashSize, 1));
  calls.push_back(Silent(ReadCommand::Inquiry, 3));
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  const json device = Device(config);
  EXPECT_EQ(device.at("stop_answering"),
            json::parse(R"({"command": "read_identification", "from_call": 2, "status": "SS_NO_DEVICE",
                            "ha_stat": "HASTAT_SEL_TO"})"));
  EXPECT_EQ(device.at("faults"), json::array()) << "what came after the silence is the silence";
  Replayed(config);
}

// One failure at the very end is that command refused, not a drive gone.
TEST_F(WriterTest, ALastInquiryAloneFailingIsARefusal) {
  auto calls = Answering();
  calls[8] = Silent(ReadCommand::Inquiry, 3);
  const json device = Device(capture::WriteSimConfig(OneDrive(calls)));
  EXPECT_FALSE(device.contains("stop_answering"));
  EXPECT_EQ(device.at("faults"),
            json::parse(R"([{"command": "inquiry", "from_call": 3, "status": "SS_NO_DEVICE", "ha_stat": "HASTAT_SEL_TO"}])"));
}

TEST_F(WriterTest, ACommandThatNeverCompletedIsOneThatNeverCompletes) {
  std::vector<CallAnswer> calls = {Inquiry(1), DriveInfo(1)};
  CallAnswer hung;
  hung.command = ReadCommand::ReadIdentification;
  hung.call = 1;
  hung.completed = false;
  hung.status = 0x02;  // SS_ABORTED, as the program leaves it
  calls.push_back(hung);
  CapturedInstallation seen = OneDrive(calls);
  seen.managerGivenUp = true;
  const auto config = capture::WriteSimConfig(seen);
  EXPECT_EQ(Device(config).at("faults"),
            json::parse(R"([{"command": "read_identification", "from_call": 1, "never_completes": true}])"));
  EXPECT_NE(config.text.find("A command never completed"), std::string::npos);
  Replayed(config);
}

TEST_F(WriterTest, LateAnswersGiveTheMiddleDelayWithinTheSimulatorsLongest) {
  auto calls = Answering();
  const std::uint32_t delays[] = {900, 300, 500, 700, 100, 5000000, 200, 400, 600};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    calls[i].pending = true;
    calls[i].microseconds = delays[i];
  }
  EXPECT_EQ(Device(capture::WriteSimConfig(OneDrive(calls))).at("completion_delay_us"), 500);
  for (auto& call : calls) call.microseconds = 300000;
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(Device(config).at("completion_delay_us"), 100000);
  EXPECT_NE(Device(config).at("comment").get<std::string>().find("more than the simulator's longest delay"),
            std::string::npos);
  Replayed(config);
}

// An answer that ended with GOOD but moved fewer bytes than asked is the
// drive's short answer: a fault of its own call by call, its bytes the
// record's only where no whole answer came, and never the start of silence.
TEST_F(WriterTest, ShortAnswersAreShortAnswerFaultsCallByCall) {
  auto calls = Answering();
  calls[0].moved = 20;   // INQUIRY call 1: vendor and the start of the product
  calls[0].data[24] = 'X';
  calls[2].moved = 0;    // READ IDENTIFICATION call 1, nothing at all; call 2 whole
  calls[6].moved = 100;  // the settings page, its only call
  calls[7].moved = 2;    // the flash size, its only call: 00 40, and bytes it never moved
  calls[7].data[1] = 0x40;
  calls[7].data[2] = 0x12;
  calls[8].moved = 20;   // the last INQUIRY: short again, not the drive gone quiet
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  const json device = Device(config);
  EXPECT_EQ(device.at("faults"), json::parse(R"([
    {"command": "inquiry", "from_call": 1, "calls": 1, "short_answer": 20},
    {"command": "inquiry", "from_call": 3, "short_answer": 20},
    {"command": "read_identification", "from_call": 1, "calls": 1, "short_answer": 0},
    {"command": "read_settings_page", "from_call": 1, "short_answer": 100},
    {"command": "read_flash_size", "from_call": 1, "short_answer": 2}])"));
  EXPECT_FALSE(device.contains("stop_answering"));
  EXPECT_EQ(device.at("product"), "DVD-RW VNL-207") << "the whole INQUIRY of call 2 gives the record, not the short one";
  EXPECT_EQ(device.at("flash_size"), 0x400000) << "two bytes of the size, the rest the default drive's";
  const std::string comment = device.at("comment");
  EXPECT_NE(comment.find("READ SETTINGS PAGE gave 100 of its 128 bytes"), std::string::npos) << comment;
  EXPECT_NE(comment.find("READ FLASH SIZE gave 2 of its 4 bytes"), std::string::npos) << comment;
  const auto& page = Replayed(config).SettingsPage();
  EXPECT_EQ(page[99], static_cast<std::uint8_t>(99 * 7)) << "the bytes the drive did give are its own";
}

// A page longer than 128 bytes that came short, with more than 128: the
// simulator moves 128 of it, and the file says so.
TEST_F(WriterTest, ALongPageAnsweredShortAboveTheKeptBytesIsNoted) {
  auto calls = Answering();
  calls[1] = DriveInfo(1, 300);
  calls[5] = DriveInfo(2, 300);
  calls[6] = Page(1, 300);
  calls[6].moved = 200;
  const auto config = capture::WriteSimConfig(OneDrive(calls));
  EXPECT_EQ(config.notHeld, 1u) << config.text;
  const json device = Device(config);
  EXPECT_NE(device.at("comment").get<std::string>().find("READ SETTINGS PAGE call 1 moved 200 of its 300 bytes"),
            std::string::npos)
      << device.at("comment");
  EXPECT_EQ(device.at("faults"), json::array()) << "the simulator gives 128 of 300: short, as it came";
  Replayed(config);
}

// ---- the installation -------------------------------------------------------------------

// A manager that does not report the residual byte count at an adapter: the
// program reads its drives' answers twice, and the replay's adapter must not
// report the count either, or the program would read once there.
TEST_F(WriterTest, AnAdapterWithoutTheResidualCountIsReplayedWithoutIt) {
  CapturedInstallation seen;
  seen.supportInfo = 0x0101;
  seen.adapters.push_back({kComp, 8, 0x00});
  seen.addresses.push_back({0, 0, kComp, 5});
  const auto config = capture::WriteSimConfig(seen);
  EXPECT_EQ(config.notHeld, 0u) << config.text;
  const json adapter = json::parse(config.text).at("adapters").at(0);
  EXPECT_EQ(adapter.at("reports_residual_count"), false);
  EXPECT_NE(adapter.at("comment").get<std::string>().find("HA_Unique[2] = 0x00"), std::string::npos);
  EXPECT_EQ(aspisim::Configure(config.text), "");
  SRB_HAInquiry inquiry{};
  inquiry.SRB_Cmd = SC_HA_INQUIRY;
  ASSERT_EQ(aspisim::SendASPI32Command(&inquiry), SS_COMP);
  EXPECT_EQ(inquiry.HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS], 0);
}

TEST_F(WriterTest, WhatTheManagerAnsweredThatTheSimulatorCannotIsNoted) {
  CapturedInstallation seen;
  seen.supportInfo = 0x00AB0103;  // bits above 15 set; three adapters
  seen.adapters = {{0x81, 0, 0}, {kComp, 4, 2}, {0x04, 0, 0}};  // the first fails, the last with SS_ERR
  seen.addresses = {{0, 0, 0x81, 0}, {1, 2, kComp, 0}, {1, 3, 0x04, 0}, {2, 0, 0x04, 0}};
  const auto config = capture::WriteSimConfig(seen);
  EXPECT_EQ(config.notHeld, 6u) << config.text;
  const json file = json::parse(config.text);
  EXPECT_EQ(file.at("support_info"), json::parse(R"({"count": 3, "status": "SS_COMP"})"));
  ASSERT_EQ(file.at("adapters").size(), 2u) << "adapters up to the last that answered";
  EXPECT_EQ(file.at("adapters").at(1).at("max_targets"), 4);
  EXPECT_EQ(file.at("adapters").at(1).at("devices").at(0).at("type"), 0);
  const std::string comment = file.at("comment");
  EXPECT_NE(comment.find("GetASPI32SupportInfo answered 0x00AB0103"), std::string::npos);
  EXPECT_NE(comment.find("Adapter 2 answered its inquiry with SS_ERR (0x04)"), std::string::npos);
  EXPECT_NE(file.at("adapters").at(0).at("comment").get<std::string>().find("SS_INVALID_HA (0x81)"),
            std::string::npos);
  EXPECT_EQ(aspisim::Configure(config.text), "");
}

TEST_F(WriterTest, NoManagerAnswerStillMakesAFileTheSimulatorTakes) {
  CapturedInstallation seen;
  seen.supportInfo = 0xE800;  // SS_NO_ASPI, no adapter
  const auto config = capture::WriteSimConfig(seen);
  EXPECT_EQ(json::parse(config.text).at("support_info"), json::parse(R"({"count": 0, "status": "SS_NO_ASPI"})"));
  EXPECT_EQ(aspisim::Configure(config.text), "");
}

TEST_F(WriterTest, DevicesBeyondTheSimulatorsThirtyTwoAreLeftOutAndCounted) {
  CapturedInstallation seen;
  seen.supportInfo = 0x0102;
  seen.adapters = {{kComp, 32, 2}, {kComp, 32, 2}};
  for (std::uint8_t a = 0; a < 2; ++a) {
    for (std::uint8_t t = 0; t < 20; ++t) seen.addresses.push_back({a, t, kComp, 0});
  }
  const auto config = capture::WriteSimConfig(seen);
  const json file = json::parse(config.text);
  EXPECT_EQ(file.at("adapters").at(1).at("devices").size(), 12u);
  EXPECT_NE(file.at("comment").get<std::string>().find("8 devices beyond the simulator's 32 are left out"),
            std::string::npos);
  EXPECT_EQ(aspisim::Configure(config.text), "");
}

// Nothing of the computer goes into the file but what its manager and drives
// answered: not the host adapters' names, which name its controllers.
TEST_F(WriterTest, TheHostAdaptersNamesStayOut) {
  const auto captured = CaptureSimulated(
      R"({"adapters":[{"identifier":"ahci h2c0 mybox","scsi_id":3,"devices":[{"target":0}]}]})");
  EXPECT_EQ(captured.config.text.find("mybox"), std::string::npos);
  EXPECT_EQ(captured.config.text.find("ahci"), std::string::npos);
  EXPECT_EQ(captured.config.text.find("scsi_id"), std::string::npos);
}

// ---- JSON texts ------------------------------------------------------------------------------

TEST(JsonText, HoldsOnlyWhatUtf8Holds) {
  struct Case {
    std::string bytes;
    bool holds;
  };
  const Case cases[] = {
      {"", true},
      {std::string("\0\x01\x7f", 3), true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x92\xbf", true},
      {"\xc3", false},          // cut short
      {"\xc0\xaf", false},      // overlong
      {"\xed\xa0\x80", false},  // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe9t\xe9", false},
      {"\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(capture::HoldsAsText(c.bytes), c.holds) << capture::Hex(
      reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
}

TEST(JsonText, WritesWhatAJsonParserReadsBack) {
  capture::JsonValue root = capture::JsonValue::Object();
  root.Set("text", capture::JsonValue::Text(std::string("a\"b\\c\0\n\x1f\x7f\xc3\xa9", 11)));
  const std::uint8_t bytes[40] = {1, 2, 255};
  root.Set("bytes", capture::JsonValue::Bytes(bytes, sizeof bytes));
  root.Set("nothing", capture::JsonValue::Array());
  root.Prepend("first", capture::JsonValue::Bool(true));
  const json parsed = json::parse(root.Write());
  EXPECT_EQ(parsed.begin().key(), "bytes") << "nlohmann orders keys; the text itself keeps ours";
  EXPECT_EQ(root.Write().find("\"first\""), 4u);
  EXPECT_EQ(parsed.at("text").get<std::string>(), std::string("a\"b\\c\0\n\x1f\x7f\xc3\xa9", 11));
  EXPECT_EQ(parsed.at("bytes").size(), 40u);
  EXPECT_EQ(parsed.at("bytes").at(2), 255);
  EXPECT_EQ(parsed.at("nothing"), json::array());
}

}  // namespace
}  // namespace burnkit::testing
