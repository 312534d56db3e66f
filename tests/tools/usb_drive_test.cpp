// The USB front's transport logic on the host, without a kernel: the Bulk-Only
// wrappers, how a short data-in phase must end, the kernel's own commands
// kept away from the drive model, the residue and the sense the host asks
// for, the drive's behaviours on the bus, the FunctionFS descriptors, and the
// configuration keys that describe them.
#include <gtest/gtest.h>

#include <endian.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "aspi/sim/config_parser.h"
#include "aspi/sim/drive.h"
#include "aspi/sim/simulator.h"
#include "bulk_only.h"
#include "bulk_only_cases.h"
#include "function_descriptors.h"
#include "kernel_commands.h"
#include "usb_target.h"

namespace usbdrive {
namespace {

using aspifront::Outcome;
using aspifront::Request;

std::vector<std::uint8_t> Cbw(std::uint32_t tag, std::uint32_t length, std::uint8_t flags, std::uint8_t lun,
                              std::vector<std::uint8_t> cb, std::uint32_t signature = kCbwSignature) {
  std::vector<std::uint8_t> bytes(kCbwSize, 0);
  for (int i = 0; i < 4; ++i) {
    bytes[i] = static_cast<std::uint8_t>(signature >> (8 * i));
    bytes[4 + i] = static_cast<std::uint8_t>(tag >> (8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  }
  bytes[12] = flags;
  bytes[13] = lun;
  bytes[14] = static_cast<std::uint8_t>(cb.size());
  std::copy(cb.begin(), cb.begin() + std::min<std::size_t>(cb.size(), 16), bytes.begin() + 15);
  return bytes;
}

TEST(BulkOnlyWrapper, AValidWrapperGivesTagLengthDirectionAndBlock) {
  const auto bytes = Cbw(0xA1B2C3D4, 36, kCbwFlagDataIn, 0, {0x12, 0, 0, 0, 36, 0});
  const ParsedCbw parsed = ParseCbw(bytes, 0);
  ASSERT_EQ(parsed.problem, CbwProblem::None);
  EXPECT_EQ(parsed.cbw.tag, 0xA1B2C3D4u);
  EXPECT_EQ(parsed.cbw.dataLength, 36u);
  EXPECT_EQ(parsed.cbw.direction, Direction::In);
  EXPECT_EQ(parsed.cbw.cbLength, 6);
  EXPECT_EQ(parsed.cbw.cb[4], 36);
  // Bytes of the block past its length are not taken from the wrapper.
  auto dirty = bytes;
  dirty[15 + 6] = 0xEE;
  EXPECT_EQ(ParseCbw(dirty, 0).cbw.cb[6], 0);

  const ParsedCbw out = ParseCbw(Cbw(7, 32768, 0, 0, std::vector<std::uint8_t>(12, 0xF3)), 0);
  ASSERT_EQ(out.problem, CbwProblem::None);
  EXPECT_EQ(out.cbw.direction, Direction::Out);
  EXPECT_EQ(out.cbw.cbLength, 12);
  // No data: no direction, whatever the flag says.
  EXPECT_EQ(ParseCbw(Cbw(8, 0, kCbwFlagDataIn, 0, {0, 0, 0, 0, 0, 0}), 0).cbw.direction, Direction::None);
}

TEST(BulkOnlyWrapper, WrappersThatAreNotValidOrNotMeaningfulAreTold) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    CbwProblem problem;
  };
  const std::vector<std::uint8_t> inquiry = {0x12, 0, 0, 0, 36, 0};
  auto withByte = [&](std::size_t at, std::uint8_t value) {
    auto bytes = Cbw(1, 36, kCbwFlagDataIn, 0, inquiry);
    bytes[at] = value;
    return bytes;
  };
  auto shorter = Cbw(1, 36, kCbwFlagDataIn, 0, inquiry);
  shorter.pop_back();
  auto longer = Cbw(1, 36, kCbwFlagDataIn, 0, inquiry);
  longer.push_back(0);
  const Case cases[] = {
      {"30 bytes", shorter, CbwProblem::WrongSize},
      {"32 bytes", longer, CbwProblem::WrongSize},
      {"the status wrapper's signature", Cbw(1, 36, kCbwFlagDataIn, 0, inquiry, kCswSignature), CbwProblem::WrongSignature},
      {"a reserved flag bit", withByte(12, kCbwFlagDataIn | 0x01), CbwProblem::NotMeaningful},
      {"a LUN the device lacks", withByte(13, 1), CbwProblem::NotMeaningful},
      {"reserved bits beside the LUN", withByte(13, 0x10), CbwProblem::NotMeaningful},
      {"a block of 0 bytes", withByte(14, 0), CbwProblem::NotMeaningful},
      {"a block of 17 bytes", withByte(14, 17), CbwProblem::NotMeaningful},
      {"reserved bits beside the block length", withByte(14, 0x26), CbwProblem::NotMeaningful},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseCbw(c.bytes, 0).problem, c.problem) << c.what;
  // A device with two units takes LUN 1.
  EXPECT_EQ(ParseCbw(withByte(13, 1), 1).problem, CbwProblem::None);
}

TEST(BulkOnlyWrapper, TheStatusWrapperCarriesSignatureTagResidueAndStatus) {
  const CswBytes csw = BuildCsw(0x01020304, 0x00008000, CswStatus::Failed);
  const std::uint8_t expected[kCswSize] = {0x55, 0x53, 0x42, 0x53, 0x04, 0x03, 0x02, 0x01, 0x00, 0x80, 0x00, 0x00, 1};
  EXPECT_EQ(std::memcmp(csw.data(), expected, kCswSize), 0);
  EXPECT_EQ(BuildCsw(0, 0, CswStatus::PhaseError)[12], 2);
}

TEST(BulkOnlyDataIn, AShortAnswerEndsWithAShortPacketOrAStall) {
  struct Case {
    std::uint32_t expected, sent, packet;
    DataInEnd end;
  };
  const Case cases[] = {
      {36, 36, 512, DataInEnd::Complete},
      {32768, 32768, 512, DataInEnd::Complete},
      {128, 50, 512, DataInEnd::ShortPacket},    // the short packet ends the host's transfer
      {1024, 600, 512, DataInEnd::ShortPacket},
      {128, 0, 512, DataInEnd::Stall},           // nothing sent: the host still waits
      {2048, 1024, 512, DataInEnd::Stall},       // whole packets: the host would read the status as data
      {256, 128, 64, DataInEnd::Stall},          // at full speed 128 bytes are whole packets
      {256, 128, 512, DataInEnd::ShortPacket},   // at high speed they are one short packet
      {100, 50, 0, DataInEnd::Stall},            // packet size unknown: the safe end
  };
  for (const Case& c : cases)
    EXPECT_EQ(EndOfDataIn(c.expected, c.sent, c.packet), c.end) << c.expected << " " << c.sent << " " << c.packet;
}

// The rule alone: every meeting of the host's expectation (Hn, Hi, Ho) and
// the device's intention (Dn, Di, Do), with the lengths at the edges.
TEST(BulkOnlyCases, EachMeetingOfHostAndDeviceIsOneOfTheThirteenCases) {
  constexpr Direction N = Direction::None, I = Direction::In, O = Direction::Out;
  struct Case {
    DataExpectation host, device;
    int number;
    std::uint32_t sends, uses;
    bool carriedOut, phaseError;
    std::uint32_t residue;
  };
  const Case cases[] = {
      {{N, 0}, {N, 0}, 1, 0, 0, true, false, 0},
      {{I, 0}, {O, 0}, 1, 0, 0, true, false, 0},  // a direction without bytes is no data phase
      {{N, 0}, {I, 36}, 2, 0, 0, true, true, 0},
      {{N, 0}, {O, 1}, 3, 0, 0, false, true, 0},
      {{I, 36}, {N, 0}, 4, 0, 0, true, false, 36},
      {{I, 36}, {I, 0}, 4, 0, 0, true, false, 36},
      {{I, 256}, {I, 128}, 5, 128, 0, true, false, 128},
      {{I, 36}, {I, 35}, 5, 35, 0, true, false, 1},
      {{I, 36}, {I, 36}, 6, 36, 0, true, false, 0},
      {{I, 36}, {I, 37}, 7, 36, 0, true, true, 0},
      {{I, 20}, {I, 65536}, 7, 20, 0, true, true, 0},
      {{I, 512}, {O, 512}, 8, 0, 0, false, true, 512},
      {{O, 512}, {N, 0}, 9, 0, 0, true, false, 512},
      {{O, 36}, {I, 36}, 10, 0, 0, true, true, 36},
      {{O, 2048}, {O, 1024}, 11, 0, 1024, true, false, 1024},
      {{O, 1025}, {O, 1024}, 11, 0, 1024, true, false, 1},
      {{O, 32768}, {O, 32768}, 12, 0, 32768, true, false, 0},
      {{O, 1024}, {O, 1025}, 13, 0, 0, false, true, 1024},
      {{O, 1}, {O, 65536}, 13, 0, 0, false, true, 1},
  };
  for (const Case& c : cases) {
    const DataPhase phase = PlanDataPhase(c.host, c.device);
    const std::string what = "host " + std::to_string(static_cast<int>(c.host.direction)) + "/" +
                             std::to_string(c.host.length) + ", device " +
                             std::to_string(static_cast<int>(c.device.direction)) + "/" +
                             std::to_string(c.device.length);
    EXPECT_EQ(phase.bulkOnlyCase, c.number) << what;
    EXPECT_EQ(phase.sends, c.sends) << what;
    EXPECT_EQ(phase.uses, c.uses) << what;
    EXPECT_EQ(phase.carriedOut, c.carriedOut) << what;
    EXPECT_EQ(phase.phaseError, c.phaseError) << what;
    EXPECT_EQ(phase.residue, c.residue) << what;
  }
  // How the data-in of each case ends on the bus at high speed: a device
  // that sends nothing where the host wants data stalls (4, 8); a short
  // answer ends short (5); 6 and 7 end with what the host asked for.
  EXPECT_EQ(EndOfDataIn(36, PlanDataPhase({I, 36}, {N, 0}).sends, 512), DataInEnd::Stall);
  EXPECT_EQ(EndOfDataIn(512, PlanDataPhase({I, 512}, {O, 512}).sends, 512), DataInEnd::Stall);
  EXPECT_EQ(EndOfDataIn(256, PlanDataPhase({I, 256}, {I, 128}).sends, 512), DataInEnd::ShortPacket);
  EXPECT_EQ(EndOfDataIn(20, PlanDataPhase({I, 20}, {I, 36}).sends, 512), DataInEnd::Complete);
}

// ---- the kernel's own commands --------------------------------------------------

TEST(KernelCommands, OnlyTheProgramsTwelveByteBlocksOfTheModelsCommandsReachTheModel) {
  struct Case {
    std::vector<std::uint8_t> cdb;
    bool program;
  };
  const Case cases[] = {
      {{0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0}, true},    // the program's INQUIRY
      {{0x12, 0, 0, 0, 36, 0}, false},                      // the midlayer's scan
      {{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0x00, 0, 0, 0, 0, 0}, false},                       // the CD-ROM driver's TEST UNIT READY
      {{0x1E, 0, 0, 0, 1, 0}, false},                       // a door lock of the kernel's
      {{0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x80, 0, 0, 0}, true},
      {{0x03, 0, 0, 0, 18, 0}, false},                      // usb-storage's REQUEST SENSE
      {{0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x80, 0}, false},
      {{0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, false},     // MECHANISM STATUS: 12 bytes, not a model command
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsProgramCommand(c.cdb.data(), static_cast<std::uint8_t>(c.cdb.size())), c.program)
        << std::hex << int{c.cdb[0]} << " in " << std::dec << c.cdb.size();
}

struct KernelAnswer {
  Outcome outcome;
  std::vector<std::uint8_t> data;
};

KernelAnswer AskAsTheKernel(std::vector<std::uint8_t> cdb, std::uint32_t length) {
  static std::uint8_t buffer[512];
  std::memset(buffer, 0xAA, sizeof buffer);
  Request request;
  request.cdbLength = static_cast<std::uint8_t>(cdb.size());
  std::copy(cdb.begin(), cdb.end(), request.cdb.begin());
  request.flags = length != 0 ? SRB_DIR_IN : 0;
  request.bufLen = length;
  request.buffer = buffer;
  InquiryBytes identity{};
  identity[0] = 5;
  std::memcpy(&identity[8], "ZOV     DVD-RW VNL-207  DK70", 28);
  KernelAnswer answer{AnswerKernelCommand(request, identity), {}};
  answer.data.assign(buffer, buffer + answer.outcome.dataInLength);
  return answer;
}

std::string SenseOf(const Outcome& outcome) {
  if (!outcome.hasSense) return outcome.status == SS_COMP ? "good" : "no sense";
  char text[16];
  std::snprintf(text, sizeof text, "%x/%02x/%02x", outcome.sense[2], outcome.sense[12], outcome.sense[13]);
  return text;
}

TEST(KernelCommands, AreAnsweredAsByADriveWithoutADisc) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> cdb;
    std::uint32_t length;
    std::string sense;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {"INQUIRY", {0x12, 0, 0, 0, 36, 0}, 36, "good", 36},
      {"INQUIRY, 5 bytes allowed", {0x12, 0, 0, 0, 5, 0}, 36, "good", 5},
      {"INQUIRY of a vital product data page", {0x12, 1, 0x80, 0, 36, 0}, 36, "5/24/00", 0},
      {"TEST UNIT READY", {0, 0, 0, 0, 0, 0}, 0, "2/3a/00", 0},
      {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, "2/3a/00", 0},
      {"READ TOC", {0x43, 0, 0, 0, 0, 0, 0, 0, 12, 0}, 12, "2/3a/00", 0},
      {"READ DISC INFORMATION", {0x51, 0, 0, 0, 0, 0, 0, 0, 32, 0}, 32, "2/3a/00", 0},
      {"MODE SENSE(10) of the capabilities page", {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x80, 0}, 128, "good", 30},
      {"MODE SENSE(10) of another page", {0x5A, 0, 0x01, 0, 0, 0, 0, 0, 0x80, 0}, 128, "5/24/00", 0},
      {"GET CONFIGURATION", {0x46, 2, 0, 0x28, 0, 0, 0, 0, 16, 0}, 16, "good", 8},
      {"GET EVENT STATUS NOTIFICATION, polled", {0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, "good", 8},
      {"GET EVENT STATUS NOTIFICATION, asynchronous", {0x4A, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8, "5/24/00", 0},
      {"PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 1, 0}, 0, "good", 0},
      {"MECHANISM STATUS", {0xBD, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, 8, "5/20/00", 0},
  };
  for (const Case& c : cases) {
    const KernelAnswer answer = AskAsTheKernel(c.cdb, c.length);
    EXPECT_EQ(SenseOf(answer.outcome), c.sense) << c.what;
    EXPECT_EQ(answer.outcome.dataInLength, c.bytes) << c.what;
  }
  const KernelAnswer inquiry = AskAsTheKernel({0x12, 0, 0, 0, 36, 0}, 36);
  EXPECT_EQ(inquiry.data[0], 5) << "a CD/DVD device";
  EXPECT_EQ(std::string(inquiry.data.begin() + 8, inquiry.data.end()), "ZOV     DVD-RW VNL-207  DK70");
  const KernelAnswer page = AskAsTheKernel({0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 0x80, 0}, 128);
  EXPECT_EQ(page.data[8], 0x2A);
  EXPECT_EQ(page.data[1] + 2, 30) << "the mode data length covers the whole answer";
  const KernelAnswer events = AskAsTheKernel({0x4A, 1, 0, 0, 0x10, 0, 0, 0, 8, 0}, 8);
  EXPECT_EQ(events.data[2], 0x04) << "media class";
  EXPECT_EQ(events.data[5], 0x00) << "no disc";
}

// ---- the target: the drive model behind the transport ----------------------------

std::vector<std::uint8_t> Program12(std::vector<std::uint8_t> cdb) {
  cdb.resize(12, 0);
  return cdb;
}

class UsbTargetTest : public ::testing::Test {
 protected:
  void Make(const std::string& deviceKeys = "") {
    aspisim::SimConfig config;
    const std::string json = R"({"adapters": [{"devices": [{"target": 0)" + deviceKeys + "}]}]}";
    ASSERT_EQ(aspisim::ParseConfig(json, config), "");
    drive_ = std::make_unique<aspisim::SimulatedDrive>(config.adapters[0].devices[0]);
    target_ = std::make_unique<UsbScsiTarget>(*drive_, config.adapters[0].devices[0],
                                              [this] { return drive_->InquiryData(); });
  }

  TargetAnswer Send(std::vector<std::uint8_t> cdb, Direction direction, std::uint32_t length,
                    std::uint32_t received = 0, bool tooLarge = false) {
    CommandBlockWrapper cbw;
    cbw.tag = ++tag_;
    cbw.cbLength = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), cbw.cb.begin());
    cbw.direction = length == 0 ? Direction::None : direction;
    cbw.dataLength = length;
    return target_->Execute(cbw, data_, direction == Direction::Out ? received : 0, tooLarge);
  }
  TargetAnswer Program(std::vector<std::uint8_t> cdb, Direction direction = Direction::None, std::uint32_t length = 0,
                       std::uint32_t received = 0) {
    return Send(Program12(std::move(cdb)), direction, length, received);
  }
  // The sense the host's REQUEST SENSE (as usb-storage sends it) gets.
  std::string RequestSense() {
    const TargetAnswer answer = Send({0x03, 0, 0, 0, 18, 0}, Direction::In, 18);
    EXPECT_EQ(answer.status, CswStatus::Passed);
    EXPECT_EQ(answer.dataIn, 18u);
    char text[16];
    std::snprintf(text, sizeof text, "%x/%02x/%02x", data_[2], data_[12], data_[13]);
    return text;
  }

  std::unique_ptr<aspisim::SimulatedDrive> drive_;
  std::unique_ptr<UsbScsiTarget> target_;
  std::array<std::uint8_t, kMaxData> data_{};
  std::uint32_t tag_ = 0;
};

const std::vector<std::uint8_t> kInquiry12 = {0x12, 0, 0, 0, 36};
const std::vector<std::uint8_t> kTestUnitReady12 = {0x00};
const std::vector<std::uint8_t> kProgramFlash = {0xF3, 0x0F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x80, 0};
const std::vector<std::uint8_t> kWriteMemory = {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x80, 0};
const std::vector<std::uint8_t> kReadSettingsPage256 = {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0x01, 0x00};

TEST_F(UsbTargetTest, TheKernelsCommandsNeitherCountNorSpendWhatTheProgramIsOwed) {
  // The drive's second INQUIRY fails: the kernel's scans between the
  // program's commands must not bring that call forward.
  Make(R"(, "faults": [{"command": "inquiry", "from_call": 2, "calls": 1, "sense": [5, 36, 0]}])");
  EXPECT_EQ(Program(kInquiry12, Direction::In, 36).status, CswStatus::Passed);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Send({0x12, 0, 0, 0, 36, 0}, Direction::In, 36).status, CswStatus::Passed);
  EXPECT_EQ(Program(kInquiry12, Direction::In, 36).status, CswStatus::Failed);
  EXPECT_EQ(drive_->Calls(aspisim::Command::Inquiry), 2u);
  EXPECT_EQ(target_->KernelCommands(), 3u);
  EXPECT_EQ(target_->ProgramCommands(), 2u);

  // After programming the drive owes the program one unit attention; the
  // kernel's TEST UNIT READY in between is answered without it.
  Make();
  std::fill(data_.begin(), data_.begin() + 32768, 0x5A);
  ASSERT_EQ(Program(kWriteMemory, Direction::Out, 32768, 32768).status, CswStatus::Passed);
  ASSERT_EQ(Program(kProgramFlash).status, CswStatus::Passed);
  EXPECT_EQ(Send({0, 0, 0, 0, 0, 0}, Direction::None, 0).status, CswStatus::Failed);
  EXPECT_EQ(RequestSense(), "2/3a/00");
  EXPECT_EQ(Program(kTestUnitReady12).status, CswStatus::Failed);
  EXPECT_EQ(RequestSense(), "6/29/00");
  EXPECT_EQ(RequestSense(), "0/00/00") << "the sense is reported once";
  EXPECT_EQ(drive_->FlashDigest(0, 32768), drive_->Memory().Digest(0, 32768));
}

TEST_F(UsbTargetTest, WhatDidNotMoveIsTheResidueAndAFailureKeepsItsSenseForTheHost) {
  Make();
  // The page is 128 bytes; the host asked for 256: a short answer.
  TargetAnswer answer = Program(kReadSettingsPage256, Direction::In, 256);
  EXPECT_EQ(answer.status, CswStatus::Passed);
  EXPECT_EQ(answer.dataIn, 128u);
  EXPECT_EQ(answer.residue, 128u);
  EXPECT_EQ(std::memcmp(data_.data(), drive_->SettingsPage().data(), 128), 0);

  // A failed data-in command: nothing moves, the whole length is the residue,
  // and the drive's own 18 sense bytes wait for REQUEST SENSE.
  answer = Program({0xF3, 0x0F, 0x02, 0, 0, 0, 9, 0, 0x80}, Direction::In, 128);
  EXPECT_EQ(answer.status, CswStatus::Failed);
  EXPECT_EQ(answer.dataIn, 0u);
  EXPECT_EQ(answer.residue, 128u);
  EXPECT_EQ(RequestSense(), "5/24/00");
  EXPECT_EQ(data_[0], 0x70);
  EXPECT_EQ(data_[7], 10);

  // A whole data-out taken: no residue.
  answer = Program(kWriteMemory, Direction::Out, 32768, 32768);
  EXPECT_EQ(answer.status, CswStatus::Passed);
  EXPECT_EQ(answer.residue, 0u);
  // More than one transfer buffer: refused before the model sees it.
  const std::uint32_t before = drive_->TotalCalls();
  answer = Send(Program12({0xF3, 0x0F, 0x82}), Direction::Out, 70000, 0, true);
  EXPECT_EQ(answer.status, CswStatus::Failed);
  EXPECT_EQ(answer.residue, 70000u);
  EXPECT_EQ(drive_->TotalCalls(), before);
  EXPECT_EQ(RequestSense(), "5/24/00");
}

TEST_F(UsbTargetTest, AShortAnswerOfTheDriveIsAResidueInEitherDirection) {
  Make(R"(, "faults": [{"command": "write_memory", "calls": 1, "short_answer": 1000},
                       {"command": "read_memory", "calls": 1, "short_answer": 512}])");
  // The drive takes 1000 of the 32768 bytes that came, and says GOOD.
  TargetAnswer answer = Program(kWriteMemory, Direction::Out, 32768, 32768);
  EXPECT_EQ(answer.status, CswStatus::Passed);
  EXPECT_EQ(answer.residue, 31768u);
  // Then it delivers 512 of 32768: whole packets at high speed, so the
  // transport must stall after them.
  answer = Program({0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x80, 0}, Direction::In, 32768);
  EXPECT_EQ(answer.status, CswStatus::Passed);
  EXPECT_EQ(answer.dataIn, 512u);
  EXPECT_EQ(answer.residue, 32256u);
  EXPECT_EQ(EndOfDataIn(32768, answer.dataIn, kHighSpeedPacket), DataInEnd::Stall);
  // The next ones are whole again.
  EXPECT_EQ(Program(kWriteMemory, Direction::Out, 32768, 32768).residue, 0u);
}

TEST_F(UsbTargetTest, FailuresWithoutSenseBecomePhaseErrorsAndACommandThatNeverCompletesIsHeld) {
  Make(R"(, "faults": [{"command": "read_identification", "status": "SS_ABORTED"},
                       {"command": "read_drive_info", "never_completes": true}])");
  TargetAnswer answer = Program({0xF3, 0x0E, 0x02}, Direction::In, 84);
  EXPECT_EQ(answer.status, CswStatus::PhaseError);
  EXPECT_EQ(answer.residue, 84u);
  answer = Program({0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 50}, Direction::In, 50);
  EXPECT_TRUE(answer.holdForever);
  // A transfer against the command's own direction: the transport's phase error.
  answer = Program(kInquiry12, Direction::Out, 36, 36);
  EXPECT_EQ(answer.status, CswStatus::PhaseError);
}

TEST_F(UsbTargetTest, HoldsAndDeparturesComeWhereTheConfigurationPutsThem) {
  Make(R"(, "usb": {"hold": [{"command": "write_memory", "from_call": 2, "calls": 2, "ms": 1500}],
                    "leave_after_programming_ms": 3000,
                    "leave_during": {"command": "write_memory", "from_call": 5, "return_after_ms": "never"}})");
  std::vector<long long> holds;
  for (int i = 0; i < 4; ++i) {
    const TargetAnswer answer = Program(kWriteMemory, Direction::Out, 32768, 32768);
    EXPECT_EQ(answer.leave, TargetAnswer::Leave::Stay);
    holds.push_back(answer.hold.count());
  }
  EXPECT_EQ(holds, (std::vector<long long>{0, 1500, 1500, 0}));
  // The fifth chunk is taken and the drive leaves: the model never sees it.
  const std::uint32_t writes = drive_->Calls(aspisim::Command::WriteMemory);
  const TargetAnswer gone = Program(kWriteMemory, Direction::Out, 32768, 32768);
  EXPECT_EQ(gone.leave, TargetAnswer::Leave::BeforeAnswer);
  EXPECT_EQ(gone.returnAfterMs, aspisim::kForever);
  EXPECT_EQ(drive_->Calls(aspisim::Command::WriteMemory), writes);
  // A programming the drive refuses keeps it on the bus; one it takes sends it away.
  TargetAnswer answer = Program({0xF3, 0x0F, 0x80, 7, 0, 0, 0, 0, 0, 0, 0x80, 0});
  EXPECT_EQ(answer.status, CswStatus::Failed);
  EXPECT_EQ(answer.leave, TargetAnswer::Leave::Stay);
  answer = Program(kProgramFlash);
  EXPECT_EQ(answer.status, CswStatus::Passed);
  EXPECT_EQ(answer.leave, TargetAnswer::Leave::AfterAnswer);
  EXPECT_EQ(answer.returnAfterMs, 3000u);
}

// When a drive that programmed leaves, around its status: a second after it
// (the host has taken it), in the same instant (the host may not have), or
// before it (the host never gets it, though the drive programmed).
TEST_F(UsbTargetTest, ADriveThatProgrammedLeavesWhenItsTimingSays) {
  const std::pair<const char*, TargetAnswer::Leave> timings[] = {
      {"", TargetAnswer::Leave::AfterAnswer},
      {R"(, "leave_timing": "after_status_1s")", TargetAnswer::Leave::AfterAnswer},
      {R"(, "leave_timing": "after_status")", TargetAnswer::Leave::AtAnswer},
      {R"(, "leave_timing": "before_status")", TargetAnswer::Leave::BeforeAnswer},
  };
  for (const auto& [timing, leave] : timings) {
    SCOPED_TRACE(timing);
    Make(std::string(R"(, "usb": {"leave_after_programming_ms": 4000)") + timing + "}");
    ASSERT_EQ(Program(kWriteMemory, Direction::Out, 32768, 32768).status, CswStatus::Passed);
    const TargetAnswer answer = Program(kProgramFlash);
    EXPECT_EQ(answer.leave, leave);
    EXPECT_EQ(answer.returnAfterMs, 4000u);
    // Whenever it leaves, the drive has programmed.
    EXPECT_EQ(drive_->ProgramCount(), 1u);
  }
}

TEST_F(UsbTargetTest, TheDrivesOwnTimeForACommandHoldsItsAnswerOnTheBusToo) {
  // One configuration, one drive: a drive that takes 10 s to program in
  // process takes as long on the bus; a longer hold of the bus's wins.
  Make(R"(, "command_delays_ms": {"program_flash": 10000, "any": 20},
           "usb": {"hold": [{"command": "program_flash", "from_call": 2, "ms": 30000}]})");
  EXPECT_EQ(Program(kInquiry12, Direction::In, 36).hold.count(), 20);
  ASSERT_EQ(Program(kWriteMemory, Direction::Out, 32768, 32768).status, CswStatus::Passed);
  EXPECT_EQ(Program(kProgramFlash).hold.count(), 10000);
  // The programmed drive owes the program its unit attention first.
  EXPECT_EQ(Program(kTestUnitReady12).status, CswStatus::Failed);
  EXPECT_EQ(RequestSense(), "6/29/00");
  ASSERT_EQ(Program(kWriteMemory, Direction::Out, 32768, 32768).status, CswStatus::Passed);
  EXPECT_EQ(Program(kProgramFlash).hold.count(), 30000);
  // The kernel's commands are the bus's own answers: no drive time.
  EXPECT_EQ(Send({0x12, 0, 0, 0, 36, 0}, Direction::In, 36).hold.count(), 0);
}

// Every way the host's expectation of a command's data phase (none, in, out,
// and how much) can meet what the drive means to do with it: the thirteen
// cases of the Bulk-Only Transport. Where they disagree the device must not
// pretend the command went as the host thought: it answers Phase Error, after
// which the host resets it; where the host expects more than the drive moves
// the residue says how much did not move. A data-out the drive would need more
// of than came is never carried out on what did come.
TEST_F(UsbTargetTest, EachOfTheThirteenCasesIsAnsweredAsTheTransportDefinesIt) {
  const std::vector<std::uint8_t> preventAllow = {0x1E, 0, 0, 0, 1};
  const std::vector<std::uint8_t> inquiry20 = {0x12, 0, 0, 0, 20};
  // A chunk of 1024 bytes to address 0x1000, and one of 32768 bytes.
  const std::vector<std::uint8_t> writeMemory1024 = {0xF3, 0x0F, 0x82, 0, 0, 0, 0x10, 0, 0x04, 0};
  struct Case {
    int number;
    const char* what;
    std::vector<std::uint8_t> cdb;
    Direction host;
    std::uint32_t hostLength;
    CswStatus status;
    std::uint32_t dataIn;   // bytes the device sends
    std::uint32_t residue;  // checked where the status is not Phase Error (the host ignores it then)
    bool reachesModel;
  };
  const Case cases[] = {
      {1, "Hn = Dn", preventAllow, Direction::None, 0, CswStatus::Passed, 0, 0, true},
      {2, "Hn < Di", kInquiry12, Direction::None, 0, CswStatus::PhaseError, 0, 0, true},
      {3, "Hn < Do", kWriteMemory, Direction::None, 0, CswStatus::PhaseError, 0, 0, false},
      {4, "Hi > Dn", preventAllow, Direction::In, 36, CswStatus::Passed, 0, 36, true},
      {5, "Hi > Di", kReadSettingsPage256, Direction::In, 256, CswStatus::Passed, 128, 128, true},
      {6, "Hi = Di", kInquiry12, Direction::In, 36, CswStatus::Passed, 36, 0, true},
      {7, "Hi < Di", kInquiry12, Direction::In, 20, CswStatus::PhaseError, 20, 0, true},
      {8, "Hi <> Do", kWriteMemory, Direction::In, 32768, CswStatus::PhaseError, 0, 0, false},
      {9, "Ho > Dn", preventAllow, Direction::Out, 512, CswStatus::Passed, 0, 512, true},
      {10, "Ho <> Di", kInquiry12, Direction::Out, 36, CswStatus::PhaseError, 0, 0, true},
      {11, "Ho > Do", writeMemory1024, Direction::Out, 2048, CswStatus::Passed, 0, 1024, true},
      {12, "Ho = Do", kWriteMemory, Direction::Out, 32768, CswStatus::Passed, 0, 0, true},
      {13, "Ho < Do", kWriteMemory, Direction::Out, 1024, CswStatus::PhaseError, 0, 0, false},
  };
  for (const Case& c : cases) {
    Make();
    std::fill(data_.begin(), data_.end(), 0x5A);
    const std::uint64_t memoryBefore = drive_->Memory().Digest(0, aspisim::kMemorySize);
    const std::uint32_t callsBefore = drive_->TotalCalls();
    const TargetAnswer answer = Program(c.cdb, c.host, c.hostLength, c.host == Direction::Out ? c.hostLength : 0);
    const std::string what = "case " + std::to_string(c.number) + " (" + c.what + ")";
    EXPECT_EQ(static_cast<int>(answer.status), static_cast<int>(c.status)) << what;
    EXPECT_EQ(answer.dataIn, c.dataIn) << what;
    if (c.status != CswStatus::PhaseError) {
      EXPECT_EQ(answer.residue, c.residue) << what;
    }
    EXPECT_EQ(drive_->TotalCalls() != callsBefore, c.reachesModel) << what;
    if (!c.reachesModel) {
      EXPECT_EQ(drive_->Memory().Digest(0, aspisim::kMemorySize), memoryBefore) << what << ": nothing is written";
    }
  }
  // Case 11: the drive took the 1024 bytes its command named, no more.
  Make();
  std::fill(data_.begin(), data_.begin() + 1024, 0x11);
  std::fill(data_.begin() + 1024, data_.begin() + 2048, 0x22);
  ASSERT_EQ(Program(writeMemory1024, Direction::Out, 2048, 2048).status, CswStatus::Passed);
  const TargetAnswer read = Program({0xF3, 0x0F, 0x81, 0, 0, 0, 0x10, 0, 0x08, 0}, Direction::In, 2048);
  ASSERT_EQ(read.dataIn, 2048u);
  EXPECT_EQ(std::count(data_.begin(), data_.begin() + 1024, 0x11), 1024);
  EXPECT_EQ(std::count(data_.begin() + 1024, data_.begin() + 2048, 0x22), 0) << "nothing past the command's length";
}

// ---- descriptors and configuration ------------------------------------------------

TEST(FunctionDescriptors, OneMassStorageInterfaceWithBulkInThenBulkOutAtBothSpeeds) {
  const auto bytes = FunctionDescriptors();
  usb_functionfs_descs_head_v2 head{};
  ASSERT_GE(bytes.size(), sizeof head + 8);
  std::memcpy(&head, bytes.data(), sizeof head);
  EXPECT_EQ(le32toh(head.magic), static_cast<std::uint32_t>(FUNCTIONFS_DESCRIPTORS_MAGIC_V2));
  EXPECT_EQ(le32toh(head.length), bytes.size());
  EXPECT_EQ(le32toh(head.flags), static_cast<std::uint32_t>(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC));
  // Each speed: a 9-byte interface and two 7-byte endpoints.
  std::size_t at = sizeof head + 8;
  for (const std::uint16_t packet : {kFullSpeedPacket, kHighSpeedPacket}) {
    ASSERT_LE(at + 23, bytes.size());
    EXPECT_EQ(bytes[at + 1], USB_DT_INTERFACE);
    EXPECT_EQ(bytes[at + 4], 2) << "endpoints";
    EXPECT_EQ(bytes[at + 5], kMassStorageClass);
    EXPECT_EQ(bytes[at + 6], kScsiTransparentSubclass);
    EXPECT_EQ(bytes[at + 7], kBulkOnlyProtocol);
    const std::uint8_t addresses[] = {0x81, 0x02};
    for (int e = 0; e < 2; ++e) {
      const std::size_t ep = at + 9 + 7 * e;
      EXPECT_EQ(bytes[ep + 1], USB_DT_ENDPOINT);
      EXPECT_EQ(bytes[ep + 2], addresses[e]);
      EXPECT_EQ(bytes[ep + 3], USB_ENDPOINT_XFER_BULK);
      EXPECT_EQ(bytes[ep + 4] | (bytes[ep + 5] << 8), packet);
    }
    at += 23;
  }
  EXPECT_EQ(at, bytes.size());

  const auto strings = FunctionStrings("Burnkit simulated drive");
  usb_functionfs_strings_head stringsHead{};
  std::memcpy(&stringsHead, strings.data(), sizeof stringsHead);
  EXPECT_EQ(le32toh(stringsHead.length), strings.size());
  EXPECT_EQ(strings.back(), 0);
}

TEST(UsbConfiguration, KeysAreReadAndMistakesNamed) {
  aspisim::SimConfig config;
  ASSERT_EQ(aspisim::ParseConfig(R"({"adapters": [{"devices": [{"target": 0, "usb": {
      "leave_after_programming_ms": "never",
      "hold": [{"command": "program_flash", "ms": 20000}],
      "leave_during": {"command": "read_memory", "from_call": 2}}}]}]})",
                                 config),
            "");
  const aspisim::UsbConfig& usb = config.adapters[0].devices[0].usb;
  EXPECT_EQ(usb.leaveAfterProgrammingMilliseconds, aspisim::kForever);
  ASSERT_EQ(usb.holds.size(), 1u);
  EXPECT_EQ(usb.holds[0].command, aspisim::Command::ProgramFlash);
  EXPECT_EQ(usb.holds[0].fromCall, 1u);
  EXPECT_EQ(usb.holds[0].calls, 1u);
  EXPECT_EQ(usb.holds[0].milliseconds, 20000u);
  ASSERT_TRUE(usb.leaveDuring.has_value());
  EXPECT_EQ(usb.leaveDuring->command, aspisim::Command::ReadMemory);
  EXPECT_EQ(usb.leaveDuring->returnAfterMilliseconds, aspisim::kForever);
  // Without the key the drive stays on the bus.
  ASSERT_EQ(aspisim::ParseConfig(R"({"adapters": [{"devices": [{"target": 0}]}]})", config), "");
  EXPECT_FALSE(config.adapters[0].devices[0].usb.leaveAfterProgrammingMilliseconds.has_value());

  struct Bad {
    const char* usb;
    const char* message;
  };
  const Bad bad[] = {
      {R"({"leave_after_programming": 5})", "usb: unknown key \"leave_after_programming\""},
      {R"({"leave_after_programming_ms": "soon"})", "expected milliseconds or \"never\", found \"soon\""},
      {R"({"leave_after_programming_ms": 3600001})", "must lie between 0 and 3600000"},
      {R"({"hold": [{"command": "program_flash"}]})", "needs \"ms\""},
      {R"({"hold": [{"ms": 5}]})", "needs a \"command\""},
      {R"({"hold": [{"command": "flash_it", "ms": 5}]})", "unknown command \"flash_it\""},
      {R"({"hold": [{"command": "program_flash", "ms": "never"}]})", "expected a whole number"},
      {R"({"hold": {"command": "program_flash", "ms": 5}})", "usb.hold: expected an array"},
      {R"({"leave_during": {"from_call": 2}})", "usb.leave_during: needs a \"command\""},
      {R"({"leave_timing": "after_status"})", "usb.leave_timing: only a drive with \"leave_after_programming_ms\" leaves"},
      {R"({"leave_after_programming_ms": 5, "leave_timing": "soon"})",
       "expected \"after_status_1s\", \"after_status\" or \"before_status\", found \"soon\""},
      {R"({"leave_during": {"command": "write_memory", "from_call": 0}})", "must lie between 1 and"},
      {R"(7)", "usb: expected an object"},
  };
  for (const Bad& b : bad) {
    const std::string error = aspisim::ParseConfig(
        std::string(R"({"adapters": [{"devices": [{"target": 0, "usb": )") + b.usb + "}]}]}", config);
    EXPECT_NE(error.find(b.message), std::string::npos) << b.usb << " gave: " << error;
  }
}

}  // namespace
}  // namespace usbdrive
