// The capture's promise: whatever the drives answer, it sends them nothing but
// the reads, and never more of them than its sequence names. Checked on the
// simulated manager's trace for drives that refuse every read in every way at
// every call, answer short, answer with out-of-limit records, fail everything
// from some command on, never complete a command, or answer late; and on the guard
// itself, which keeps every other command of the program from the manager
// even if the capture were to send one.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "capture/read_only_manager.h"
#include "capture_harness.h"
#include "scsi/aspi_manager.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"
#include "support/program_state.h"

namespace burnkit::testing {
namespace {

constexpr const char* kReads[] = {"inquiry", "read_drive_info", "read_identification", "read_settings_page",
                                  "read_flash_size"};
// What a drive is sent at most: the capture's sequence, once.
constexpr std::size_t kMostCommandsPerDrive = capture::kEveryDriveFirst.size() + capture::kThenDriveByDrive.size();

// Every way a drive or its manager fails a command, as the simulator's
// faults spell them.
const std::vector<std::string> kFailures = {
    R"("status":"SS_ERR")",
    R"("status":"SS_ERR","ha_stat":"HASTAT_TIMEOUT")",
    R"("status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO")",
    R"("status":"SS_ABORTED")",
    R"("status":"SS_INVALID_SRB")",
    R"("status":"SS_ERR","targ_stat":"STATUS_BUSY")",
    R"("sense":[5,32,0])",
    R"("sense":[6,41,0],"ha_stat":"HASTAT_DO_DU")",
    R"("sense_bytes":[255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255,255])",
    R"("never_completes":true)",
    // GOOD, but fewer bytes than asked: none at all, and some.
    R"("short_answer":0)",
    R"("short_answer":17)",
};

std::string Drives(const std::string& devices) { return R"({"adapters":[{"devices":[)" + devices + "]}]}"; }

// Two drives: the hostile one at target 1 and an ordinary one after it, so
// that what the capture does after the hostile drive shows too.
std::string BesideAnOrdinaryDrive(const std::string& keys) {
  return Drives(R"({"target":1)" + keys + R"(},{"target":4,"revision":"DK71"})");
}

void ExpectOnlyReads(const std::string& json) {
  SCOPED_TRACE(json);
  const CaptureOutcome captured = CaptureSimulated(json);
  ASSERT_TRUE(captured.run.managerLoaded);
  EXPECT_EQ(CommandsOutsideTheReadSet(captured.trace), std::vector<std::string>{});
  EXPECT_EQ(captured.run.seen.refusedRequests, 0u) << "the capture tried to send a command that is not a read";
  std::map<std::pair<int, int>, std::size_t> perDrive;
  for (const auto& entry : captured.trace) {
    if (entry.kind == aspisim::TraceKind::Exec) ++perDrive[{entry.adapter, entry.target}];
  }
  for (const auto& [address, count] : perDrive) {
    EXPECT_LE(count, kMostCommandsPerDrive) << "adapter " << address.first << ", target " << address.second;
  }
  // Whatever came, the file is one the simulator takes.
  EXPECT_EQ(aspisim::Configure(captured.config.text), "") << captured.config.text;
  aspisim::Reset();
}

class FailingEveryRead : public ::testing::TestWithParam<std::string> {};

// One way of failing, at each read and each of its first three calls, as a
// fault of that call on and as the drive going quiet from it; and as a fault
// of whichever command comes n-th.
TEST_P(FailingEveryRead, GetsNothingButReads) {
  const std::string& failure = GetParam();
  for (const char* command : kReads) {
    for (int call = 1; call <= 3; ++call) {
      const std::string where =
          R"({"command":")" + std::string(command) + R"(","from_call":)" + std::to_string(call) + ",";
      ExpectOnlyReads(BesideAnOrdinaryDrive(R"(,"faults":[)" + where + failure + "}]"));
      // A drive that stops answering fails; it does not answer short.
      if (failure.find("never_completes") == std::string::npos && failure.find("short_answer") == std::string::npos)
        ExpectOnlyReads(BesideAnOrdinaryDrive(R"(,"stop_answering":)" + where + failure + "}"));
    }
  }
  for (int call = 1; call <= 10; ++call)
    ExpectOnlyReads(BesideAnOrdinaryDrive(R"(,"faults":[{"command":"any","from_call":)" + std::to_string(call) +
                                          R"(,"calls":1,)" + failure + "}]"));
}

INSTANTIATE_TEST_SUITE_P(EveryWay, FailingEveryRead, ::testing::ValuesIn(kFailures));

struct HostileSet {
  const char* name;
  std::string json;
};

void PrintTo(const HostileSet& set, std::ostream* out) { *out << set.name; }

const HostileSet kOddDrives[] = {
    // Records outside every limit the program knows.
    {"LongestSettingsPage", BesideAnOrdinaryDrive(R"(,"settings_page_length":65535)")},
    {"NoSettingsPage", BesideAnOrdinaryDrive(R"(,"settings_page_length":0)")},
    {"OffsetsAndSizesAtTheirEnds", BesideAnOrdinaryDrive(R"(,"version_block_offset":16777215,"flash_size":4294967295)")},
    {"NoFlash", BesideAnOrdinaryDrive(R"(,"flash_size":0)")},
    {"GarbageTexts",
     BesideAnOrdinaryDrive(R"(,"vendor":"\u0001\u0002\u007f","product":"\u0000\u0000\u0000\u0000SAFE",)"
                           R"("revision":"\u0000","model":"\u0000\u0000\u0000\u0000\u0000\u0000\u0000",)"
                           R"("family":"\u0000","settings_page":{"bytes":[255,255,255,255,255,255,255,255]})")},
    {"LoaderThatAnswersEverything", BesideAnOrdinaryDrive(R"(,"loader_state":true,"loader_answers_identity":true)")},
    {"LoaderWithItsOwnRefusals", BesideAnOrdinaryDrive(R"(,"loader_state":true)")},
    {"EveryAnswerShort", BesideAnOrdinaryDrive(R"(,"faults":[{"command":"any","short_answer":3}])")},
    {"LateAnswers", BesideAnOrdinaryDrive(R"(,"completion_delay_us":5000)")},
    {"TwelveDrivesEachFailingFromAnotherCommand", [] {
       std::string devices;
       for (int t = 0; t < 12; ++t)
         devices += std::string(t ? "," : "") + R"({"target":)" + std::to_string(t) +
                    R"(,"faults":[{"command":"any","from_call":)" + std::to_string(t + 1) + R"(,"sense":[2,4,1]}]})";
       return R"({"adapters":[{"max_targets":16,"devices":[)" + devices + "]}]}";
     }()},
};

class OddDrives : public ::testing::TestWithParam<HostileSet> {};

TEST_P(OddDrives, GetNothingButReads) { ExpectOnlyReads(GetParam().json); }

INSTANTIATE_TEST_SUITE_P(Drives, OddDrives, ::testing::ValuesIn(kOddDrives),
                         [](const ::testing::TestParamInfo<HostileSet>& set) { return std::string(set.param.name); });

// ---- the guard itself -----------------------------------------------------------

// Stands for the manager behind the guard: counts what reaches it and
// completes it at once, every byte moved (a residual byte count of 0 where
// the request asks for one).
int reachedManager = 0;
std::uint32_t CountingSupportInfo() { return 0x0101; }
std::uint32_t CountingSend(void* srb) {
  ++reachedManager;
  auto& header = *static_cast<SRB_Header*>(srb);
  if (header.SRB_Cmd == SC_EXEC_SCSI_CMD) {
    auto& request = *static_cast<SRB_ExecSCSICmd*>(srb);
    if ((request.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) != 0) request.SRB_BufLen = 0;
  }
  header.SRB_Status = SS_COMP;
  return SS_COMP;
}

struct ProgramCommand {
  const char* name;
  std::function<bool()> send;
  bool read;
};

void PrintTo(const ProgramCommand& command, std::ostream* out) { *out << command.name; }

class Guard : public ::testing::TestWithParam<ProgramCommand> {
 protected:
  void SetUp() override {
    ResetProgramState();
    reachedManager = 0;
    GetASPI32SupportInfo = &CountingSupportInfo;
    SendASPI32Command = &CountingSend;
    DriveTable.Address[0] = 0x0000;
    DriveTable.Count = 1;
    DriveTable.Current = 0;
    capture::GuardManager(seen);
  }
  void TearDown() override {
    capture::UnguardManager();
    ResetProgramState();
  }
  capture::CapturedInstallation seen;
};

// Each of the program's thirteen command routines as it really builds its
// command: only the five reads pass, everything else ends before the manager
// as a request refused.
TEST_P(Guard, LetsThroughOnlyTheReads) {
  const ProgramCommand& command = GetParam();
  const bool succeeded = command.send();
  if (command.read) {
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(reachedManager, 1);
    EXPECT_EQ(seen.refusedRequests, 0u);
  } else {
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(reachedManager, 0) << "a command that is not a read reached the manager";
    EXPECT_EQ(LastRequestStatus(), SS_INVALID_SRB);
    EXPECT_EQ(seen.refusedRequests, 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, Guard,
    ::testing::Values(ProgramCommand{"Inquiry", [] { return Inquiry(kInquiryAllocationLength); }, true},
                      ProgramCommand{"ReadFlashSize", [] { return ReadFlashSize(); }, true},
                      ProgramCommand{"ReadIdentification", [] { return ReadIdentification(); }, true},
                      ProgramCommand{"ReadDriveInfo", [] { return ReadDriveInfo(); }, true},
                      ProgramCommand{"ReadSettingsPage", [] { return ReadSettingsPage(128, 7); }, true},
                      ProgramCommand{"TestUnitReady", [] { return TestUnitReady(); }, false},
                      ProgramCommand{"StartStopUnit", [] { return StartStopUnit(0x02, 0x01); }, false},
                      ProgramCommand{"PreventMediumRemoval", [] { return PreventMediumRemoval(); }, false},
                      ProgramCommand{"WriteSettingsPage", [] { return WriteSettingsPage(128, 7); }, false},
                      ProgramCommand{"ProgramFlash", [] { return ProgramFlash(0, 0x200000, 0); }, false},
                      ProgramCommand{"ReadMemory", [] { return ReadMemory(0, 1024); }, false},
                      ProgramCommand{"WriteMemory", [] { return WriteMemory(0, 32768); }, false},
                      ProgramCommand{"FinishDownload", [] { return FinishDownload(); }, false}),
    [](const ::testing::TestParamInfo<ProgramCommand>& command) { return std::string(command.param.name); });

// A read block with data going out, or a vendor command one byte away from a
// read, is not a read either.
TEST(GuardRule, JudgesTheBlockAndTheDirection) {
  struct Case {
    std::array<std::uint8_t, 3> op;
    std::uint8_t flags;
    bool read;
  };
  const Case cases[] = {
      {{0x12, 0, 0}, SRB_DIR_IN, true},
      {{0x12, 0, 0}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, true},
      // The program asks every command to be told of its end by an event.
      {{0x12, 0, 0}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT | SRB_EVENT_NOTIFY, true},
      {{0x12, 0, 0}, SRB_DIR_IN | SRB_POSTING, false},
      {{0x12, 0, 0}, SRB_DIR_OUT | SRB_EVENT_NOTIFY, false},
      {{0x12, 0, 0}, SRB_DIR_OUT, false},
      {{0x12, 0, 0}, SRB_DIR_IN | SRB_DIR_OUT, false},
      {{0xF3, 0x0E, 0x10}, SRB_DIR_IN, true},
      {{0xF3, 0x0E, 0x02}, SRB_DIR_IN, true},
      {{0xF3, 0x0F, 0x00}, SRB_DIR_IN, true},
      {{0xF3, 0x0F, 0x02}, SRB_DIR_IN, true},
      {{0xF3, 0x0F, 0x02}, SRB_DIR_OUT, false},
      {{0xF3, 0x0F, 0x01}, SRB_DIR_IN, false},  // WRITE SETTINGS PAGE's operation
      {{0xF3, 0x0E, 0x11}, SRB_DIR_IN, false},
      {{0xF3, 0x0F, 0x81}, SRB_DIR_IN, false},  // READ MEMORY: not in the capture's set
      {{0xF3, 0x0D, 0x02}, SRB_DIR_IN, false},
      {{0xF2, 0x0E, 0x10}, SRB_DIR_IN, false},
      {{0x00, 0, 0}, 0, false},
      {{0x1B, 0, 0}, 0, false},
      {{0x28, 0, 0}, SRB_DIR_IN, false},  // a plain READ(10) is not one of the program's commands
  };
  for (const Case& c : cases) {
    std::uint8_t cdb[12] = {c.op[0], c.op[1], c.op[2]};
    EXPECT_EQ(capture::IsCaptureRead(cdb, c.flags), c.read)
        << std::hex << int{c.op[0]} << ' ' << int{c.op[1]} << ' ' << int{c.op[2]} << " flags " << int{c.flags};
  }
}

}  // namespace
}  // namespace burnkit::testing
