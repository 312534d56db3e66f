// Every command block the program sends, as the simulated manager receives it
// through the real request: bytes 0..11, direction and transfer length.
#include "scsi/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "aspi/sim/digest.h"
#include "aspi/sim/simulator.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"

namespace burnkit {
namespace {

using Cdb = std::array<std::uint8_t, 12>;

// The simulated default installation: one drive at adapter 0, target 0.
class CommandsOnDefaultDrive : public testing::Test {
 protected:
  // Routes SendASPI32Command to the simulator and gives DriveTable one current drive at address
  // 0x0000, keeping both previous values for TearDown; the hook is cleared and the trace emptied
  // so each test sees only its own commands.
  void SetUp() override {
    aspisim::Reset();
    previousSend = SendASPI32Command;
    SendASPI32Command = &aspisim::SendASPI32Command;
    previousTable = DriveTable;
    DriveTable = DriveTableType{};
    DriveTable.Address[0] = 0x0000;
    DriveTable.Count = 1;
    DriveTable.Current = 0;
    ProgramFlashProgress = nullptr;
    aspisim::ClearTrace();
  }
  // Puts back the hook, the drive table and the send pointer saved in SetUp, so suites that run
  // later see the globals as they were.
  void TearDown() override {
    ProgramFlashProgress = nullptr;
    DriveTable = previousTable;
    SendASPI32Command = previousSend;
    aspisim::Reset();
  }

  // Only Exec entries count as commands sent to a drive; other trace kinds are dropped, so the
  // sizes checked below are command counts.
  static std::vector<aspisim::TraceEntry> Commands() {
    std::vector<aspisim::TraceEntry> commands;
    for (const auto& entry : aspisim::Trace()) {
      if (entry.kind == aspisim::TraceKind::Exec) commands.push_back(entry);
    }
    return commands;
  }

  // Saved in SetUp and restored in TearDown.
  SendASPI32CommandFn previousSend = nullptr;
  DriveTableType previousTable;
};

struct CommandCase {
  const char* name;
  // Issues one command and returns its result; the row's other fields are what the trace must show
  // for it.
  std::function<bool()> send;
  Cdb cdb;
  std::uint8_t direction;
  std::uint32_t transferLength;
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class CommandBlocks : public CommandsOnDefaultDrive, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBlocks, SendTheirBlockDirectionLengthAndDataToTheDrive) {
  const CommandCase& c = GetParam();
  // What a data-out command must send: the buffer as it stands.
  for (std::size_t i = 0; i < kTransferBufferSize; ++i) TransferBuffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // The digest covers the first transferLength bytes as they stand before the call, which is what
  // a data-out command must carry to the simulator.
  const std::uint64_t expectedDigest = aspisim::Fnv1a64(TransferBuffer, c.transferLength);

  c.send();

  const auto commands = Commands();
  // Counted from the ClearTrace in SetUp, so a retry inside the command would show as a second
  // entry.
  ASSERT_EQ(commands.size(), 1u) << "exactly one command, no retry";
  const aspisim::TraceEntry& sent = commands.front();
  EXPECT_EQ(sent.cdb, c.cdb);
  // A command with data asks for the residual byte count beside its
  // direction, and every command to be told of its end by the event.
  EXPECT_EQ(sent.flags, (c.direction == 0 ? 0 : c.direction | SRB_ENABLE_RESIDUAL_COUNT) | SRB_EVENT_NOTIFY);
  EXPECT_EQ(sent.bufLen, c.transferLength);
  EXPECT_EQ(sent.adapter, 0);
  EXPECT_EQ(sent.target, 0);
  // CDBByte is longer than the 12-byte block; the four bytes after it must stay zero.
  EXPECT_EQ(CommandRequest.SRB_CDBLen, 12) << "12-byte blocks for every command, the 6-byte ones too";
  EXPECT_TRUE(std::all_of(CommandRequest.CDBByte + 12, CommandRequest.CDBByte + 16, [](auto b) { return b == 0; }));
  // Only data-out commands carry data, so every other row must record a data-out length of zero.
  if (c.direction == SRB_DIR_OUT) {
    EXPECT_EQ(sent.dataOutLength, c.transferLength);
    EXPECT_EQ(sent.dataOutDigest, expectedDigest) << "the first bytes of the transfer buffer go out";
  } else {
    EXPECT_EQ(sent.dataOutLength, 0u);
  }
}

// Bytes left out of a block are zero. ProgramFlash(0, 901165, 2) puts 2 in byte 3 and 901165 =
// 0x000DC02D big-endian in bytes 8..11; ReadSettingsPage(0x1234, 0xABCD) puts the page 0xABCD in
// bytes 5..6 and the length 0x1234 in bytes 7..8; ReadMemory puts the address in bytes 4..7 and
// the length in bytes 8..9.
INSTANTIATE_TEST_SUITE_P(
    CommandTable, CommandBlocks,
    testing::Values(
        CommandCase{"Inquiry36", [] { return Inquiry(36); }, {0x12, 0, 0, 0, 36}, SRB_DIR_IN, 36},
        // The allocation length goes into the block, the transfer stays 36 bytes.
        CommandCase{"InquiryOtherAllocation", [] { return Inquiry(0x60); }, {0x12, 0, 0, 0, 0x60}, SRB_DIR_IN, 36},
        CommandCase{"InquiryZeroAllocation", [] { return Inquiry(0); }, {0x12}, SRB_DIR_IN, 36},
        CommandCase{"TestUnitReady", [] { return TestUnitReady(); }, {}, 0, 0},
        CommandCase{"StartStopUnitStop", [] { return StartStopUnit(0, 0); }, {0x1B}, 0, 0},
        // The first argument goes to byte 4, the second to byte 1.
        CommandCase{"StartStopUnitArgumentOrder", [] { return StartStopUnit(0x02, 0x01); }, {0x1B, 0x01, 0, 0, 0x02},
                    0, 0},
        CommandCase{"PreventMediumRemoval", [] { return PreventMediumRemoval(); }, {0x1E, 0, 0, 0, 0x01}, 0, 0},
        CommandCase{"ReadFlashSize", [] { return ReadFlashSize(); }, {0xF3, 0x0E, 0x10}, SRB_DIR_IN, 4},
        CommandCase{"ReadIdentification", [] { return ReadIdentification(); }, {0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84},
        CommandCase{"ReadDriveInfo", [] { return ReadDriveInfo(); }, {0xF3, 0x0F, 0, 0, 0, 0, 0, 0, 0x32}, SRB_DIR_IN,
                    50},
        CommandCase{"ReadSettingsPage128Page7", [] { return ReadSettingsPage(128, 7); },
                    {0xF3, 0x0F, 0x02, 0, 0, 0x00, 0x07, 0x00, 0x80}, SRB_DIR_IN, 128},
        CommandCase{"WriteSettingsPage128Page7", [] { return WriteSettingsPage(128, 7); },
                    {0xF3, 0x0F, 0x01, 0, 0, 0x00, 0x07, 0x00, 0x80}, SRB_DIR_OUT, 128},
        CommandCase{"ReadSettingsPageWideFields", [] { return ReadSettingsPage(0x1234, 0xABCD); },
                    {0xF3, 0x0F, 0x02, 0, 0, 0xAB, 0xCD, 0x12, 0x34}, SRB_DIR_IN, 0x1234},
        CommandCase{"WriteSettingsPageLargestLength", [] { return WriteSettingsPage(0xFFFF, 0x0100); },
                    {0xF3, 0x0F, 0x01, 0, 0, 0x01, 0x00, 0xFF, 0xFF}, SRB_DIR_OUT, 0xFFFF},
        CommandCase{"ProgramFlashWholeContainer", [] { return ProgramFlash(0, 901165, 2); },
                    {0xF3, 0x0F, 0x80, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0xC0, 0x2D}, 0, 0},
        // A range of the drive's memory, not a transfer: all 32 bits, no data.
        CommandCase{"ProgramFlashFullWidthFields", [] { return ProgramFlash(0x12345678, 0x9ABCDEF0, 0); },
                    {0xF3, 0x0F, 0x80, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, 0, 0},
        CommandCase{"ProgramFlashFamilyF", [] { return ProgramFlash(0, 0x1a0000, 2); },
                    {0xF3, 0x0F, 0x80, 0x02, 0, 0, 0, 0, 0x00, 0x1A, 0x00, 0x00}, 0, 0},
        CommandCase{"ReadMemory", [] { return ReadMemory(0x01020304, 0x8000); },
                    {0xF3, 0x0F, 0x81, 0, 0x01, 0x02, 0x03, 0x04, 0x80, 0x00}, SRB_DIR_IN, 0x8000},
        // The default family's first step with start offset 0.
        CommandCase{"ReadMemoryNothing", [] { return ReadMemory(0, 0); }, {0xF3, 0x0F, 0x81}, SRB_DIR_IN, 0},
        CommandCase{"WriteMemoryChunk", [] { return WriteMemory(0x10000, 0x8000); },
                    {0xF3, 0x0F, 0x82, 0, 0x00, 0x01, 0x00, 0x00, 0x80, 0x00}, SRB_DIR_OUT, 32768},
        CommandCase{"WriteMemoryLargestChunk", [] { return WriteMemory(0xFFFFFFFF, 0xFFFF); },
                    {0xF3, 0x0F, 0x82, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, SRB_DIR_OUT, 0xFFFF},
        CommandCase{"WriteMemoryNothing", [] { return WriteMemory(0, 0); }, {0xF3, 0x0F, 0x82}, SRB_DIR_OUT, 0},
        CommandCase{"FinishDownload", [] { return FinishDownload(); }, {0xF3, 0x0F, 0x83}, 0, 0}),
    [](const testing::TestParamInfo<CommandCase>& named) { return std::string(named.param.name); });

// Success means the manager's completion status SS_COMP; the simulated default drive's INQUIRY
// data hold "ZOV" at bytes 8..10, which proves the data reach the transfer buffer.
TEST_F(CommandsOnDefaultDrive, SuccessIsTheManagersCompletion) {
  EXPECT_TRUE(Inquiry(36));
  EXPECT_EQ(LastRequestStatus(), SS_COMP);
  const std::string text(reinterpret_cast<const char*>(TransferBuffer) + 8, 3);
  EXPECT_EQ(text, "ZOV") << "the INQUIRY data arrive in the transfer buffer";

  // A fault makes read_identification end with SS_ERR, which the command must report as failure
  // with that status kept for LastRequestStatus.
  ASSERT_EQ(aspisim::Configure(R"({"adapters": [{"devices": [{"target": 0,
      "faults": [{"command": "read_identification", "status": "SS_ERR"}]}]}]})"),
            "");
  EXPECT_FALSE(ReadIdentification());
  EXPECT_EQ(LastRequestStatus(), SS_ERR);
}

// Every data command, answered short by the drive with GOOD: the command
// fails, the status says the drive completed it, and the count says how much
// moved. The same command answered whole succeeds.
struct ShortCase {
  const char* name;
  // The simulator's fault name for the command sent by send.
  const char* command;
  std::function<bool()> send;
  // The byte count the faulty answer reports as moved.
  std::uint32_t moved;
  friend void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }
};

class ShortAnswers : public CommandsOnDefaultDrive, public testing::WithParamInterface<ShortCase> {};

TEST_P(ShortAnswers, FailTheCommandThoughTheDriveSaidGood) {
  const ShortCase& c = GetParam();
  // from_call 2 leaves the first call answered whole and makes the second answer short with GOOD
  // status.
  ASSERT_EQ(aspisim::Configure(std::string(R"({"adapters": [{"devices": [{"target": 0, "disc": "present",
      "faults": [{"command": ")") + c.command + R"(", "from_call": 2, "short_answer": )" +
                                   std::to_string(c.moved) + "}]}]}]}"),
            "");
  EXPECT_TRUE(c.send()) << "answered whole the first time";
  EXPECT_FALSE(c.send());
  // The status still says the manager completed the command, and the transfer count shows the
  // shortfall, so a caller can tell a short answer from a manager error.
  EXPECT_EQ(LastRequestStatus(), SS_COMP);
  EXPECT_EQ(LastTransferLength(), c.moved);
}

// Each count is below the full length: 8 of 36 for INQUIRY, 49 of 50 for drive info, 4095 of 4096
// for ReadMemory and 0 of 4096 for WriteMemory.
INSTANTIATE_TEST_SUITE_P(
    EveryDataCommand, ShortAnswers,
    testing::Values(ShortCase{"Inquiry", "inquiry", [] { return Inquiry(36); }, 8},
                    ShortCase{"ReadFlashSize", "read_flash_size", [] { return ReadFlashSize(); }, 3},
                    ShortCase{"ReadIdentification", "read_identification", [] { return ReadIdentification(); }, 1},
                    ShortCase{"ReadDriveInfo", "read_drive_info", [] { return ReadDriveInfo(); }, 49},
                    ShortCase{"ReadSettingsPage", "read_settings_page", [] { return ReadSettingsPage(128, 7); }, 100},
                    ShortCase{"WriteSettingsPage", "write_settings_page", [] { return WriteSettingsPage(128, 7); },
                              100},
                    ShortCase{"ReadMemory", "read_memory", [] { return ReadMemory(0, 4096); }, 4095},
                    ShortCase{"WriteMemory", "write_memory", [] { return WriteMemory(0, 4096); }, 0}),
    [](const testing::TestParamInfo<ShortCase>& named) { return std::string(named.param.name); });

struct RefusalCase {
  const char* name;
  std::function<bool()> send;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class OversizedTransferCommands : public CommandsOnDefaultDrive, public testing::WithParamInterface<RefusalCase> {};

TEST_P(OversizedTransferCommands, AreRefusedWithoutSendingAnything) {
  // A command that went through first, so that its status and sense are what
  // a refusal must not be mistaken for.
  ASSERT_TRUE(Inquiry(36));
  // Known patterns laid down after the successful INQUIRY, so any byte the refused call writes to
  // the buffer or the sense data shows.
  for (std::size_t i = 0; i < kTransferBufferSize; ++i) TransferBuffer[i] = static_cast<std::uint8_t>(i);
  std::memset(SenseData, 0x5A, kSenseDataSize);
  aspisim::ClearTrace();

  EXPECT_FALSE(GetParam().send());

  EXPECT_TRUE(Commands().empty()) << "nothing reaches the manager";
  // SS_INVALID_SRB must replace the SS_COMP left by the INQUIRY, though no command was sent.
  EXPECT_EQ(LastRequestStatus(), SS_INVALID_SRB);
  EXPECT_TRUE(std::all_of(SenseData, SenseData + kSenseDataSize, [](auto b) { return b == 0x5A; }))
      << "the sense bytes stay as they were";
  for (std::size_t i = 0; i < kTransferBufferSize; ++i) {
    ASSERT_EQ(TransferBuffer[i], static_cast<std::uint8_t>(i)) << "buffer byte " << i;
  }
}

// Each length is at least 65536, one past the 0xFFFF the CommandTable rows accept; 0x20000 has its
// low 16 bits zero, so a length cut to 16 bits would pass as an empty transfer.
INSTANTIATE_TEST_SUITE_P(
    LengthsOf65536AndMore, OversizedTransferCommands,
    testing::Values(RefusalCase{"ReadSettingsPage", [] { return ReadSettingsPage(65536, 7); }},
                    RefusalCase{"WriteSettingsPage", [] { return WriteSettingsPage(65536, 7); }},
                    RefusalCase{"ReadMemory", [] { return ReadMemory(0, 65536); }},
                    RefusalCase{"WriteMemory", [] { return WriteMemory(0x10000, 0x10000); }},
                    RefusalCase{"WriteMemoryLowBitsZero", [] { return WriteMemory(0, 0x20000); }},
                    RefusalCase{"WriteMemoryLargest", [] { return WriteMemory(0, 0xFFFFFFFF); }}),
    [](const testing::TestParamInfo<RefusalCase>& named) { return std::string(named.param.name); });

// What the progress hook saw when it was called.
struct ProgressCall {
  int position;
  // How many Exec entries the trace held when the hook ran; zero means the block had not gone out
  // yet.
  std::size_t commandsSentBefore;
  // Byte 2 of the block at hook time, 0x80 for ProgramFlash once its block is built.
  std::uint8_t operationInBlock;
};
// Global because the hook is a plain function pointer given only the position; cleared in
// ProgramFlashProgressHook::SetUp.
std::vector<ProgressCall> progressCalls;

// Counts the commands sent so far and reads the block being built, at the moment the hook runs.
void RecordProgress(int position) {
  std::size_t sent = 0;
  for (const auto& entry : aspisim::Trace()) sent += entry.kind == aspisim::TraceKind::Exec;
  progressCalls.push_back({position, sent, CommandRequest.CDBByte[2]});
}

class ProgramFlashProgressHook : public CommandsOnDefaultDrive {
 protected:
  void SetUp() override {
    CommandsOnDefaultDrive::SetUp();
    progressCalls.clear();
    // Installed after the base SetUp, which clears the hook.
    burnkit::ProgramFlashProgress = &RecordProgress;
  }
};

// One call with 45, seen before any command reached the manager but after byte 2 was set to 0x80,
// and the command is still sent afterwards.
TEST_F(ProgramFlashProgressHook, IsSetTo45AfterTheBlockIsBuiltAndBeforeItIsSent) {
  ProgramFlash(0, 901165, 0);
  ASSERT_EQ(progressCalls.size(), 1u);
  EXPECT_EQ(progressCalls[0].position, 45);
  EXPECT_EQ(progressCalls[0].commandsSentBefore, 0u) << "not yet sent";
  EXPECT_EQ(progressCalls[0].operationInBlock, 0x80) << "already built";
  EXPECT_EQ(Commands().size(), 1u);
}

// The sense fault makes ProgramFlash return false, yet the hook must still have run exactly once
// with 45.
TEST_F(ProgramFlashProgressHook, IsSetEvenWhenTheCommandFails) {
  ASSERT_EQ(aspisim::Configure(R"({"adapters": [{"devices": [{"target": 0,
      "faults": [{"command": "program_flash", "sense": [5, 36, 0]}]}]}]})"),
            "");
  burnkit::ProgramFlashProgress = &RecordProgress;
  EXPECT_FALSE(ProgramFlash(0, 0x1a0000, 2));
  ASSERT_EQ(progressCalls.size(), 1u);
  EXPECT_EQ(progressCalls[0].position, 45);
}

// One call of each other command: all twelve reach the manager and none of them calls the hook.
TEST_F(ProgramFlashProgressHook, IsNeverSetByAnyOtherCommand) {
  Inquiry(36);
  TestUnitReady();
  StartStopUnit(0, 0);
  PreventMediumRemoval();
  ReadFlashSize();
  ReadIdentification();
  ReadDriveInfo();
  ReadSettingsPage(128, 7);
  WriteSettingsPage(128, 7);
  ReadMemory(0, 16);
  WriteMemory(0, 16);
  FinishDownload();
  EXPECT_EQ(Commands().size(), 12u);
  EXPECT_TRUE(progressCalls.empty());
}

// The base SetUp leaves the hook null; ProgramFlash must then skip the hook and still send its
// command.
TEST_F(CommandsOnDefaultDrive, ProgramFlashWithoutAWindowStillSends) {
  ASSERT_EQ(burnkit::ProgramFlashProgress, nullptr);
  ProgramFlash(0, 32, 0);
  EXPECT_EQ(Commands().size(), 1u);
}

}  // namespace
}  // namespace burnkit
