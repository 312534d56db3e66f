// The shared command request: what a reset clears and keeps, how completion is
// awaited, what counts as success and what stays behind for the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "aspi/sg/command_timeout.h"
#include "common/command_table.h"
#include "common/event_object.h"
#include "drives/discovery.h"
#include "scsi/answer_coverage.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_answer.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"
#include "scsi/request_time_limit.h"
#include "winapi/fake/fake_system_calls.h"

namespace burnkit {
namespace {

using namespace std::chrono_literals;

// A manager under the test's control.
struct StubManager {
  enum class Completion { AtOnce, Later, Never };
  Completion completion = Completion::AtOnce;
  std::uint8_t finalStatus = SS_COMP;
  std::uint8_t targStat = STATUS_GOOD;
  bool writeSense = false;
  std::uint8_t sense[SENSE_LEN] = {};
  std::vector<std::uint8_t> dataIn;     // copied into the buffer for a data-in command
  std::vector<std::uint8_t> dataOut;    // what the last data-out command sent
  std::uint32_t residual = 0;           // left in SRB_BufLen when the request asks for it
  // A manager as most were: it never writes the residual byte count. Per
  // call, from the first: what a data-in delivers and the final status
  // (when given, in place of dataIn and finalStatus), and the flags sent.
  bool reportsResidual = true;
  std::vector<std::vector<std::uint8_t>> dataInByCall;
  std::vector<std::uint8_t> statusByCall;
  std::vector<std::uint8_t> flagsSent;
  bool answerAbort = true;
  // Signals the event a request names once its status is final, as the
  // published interface has it; most tests use a manager that never does.
  bool notifies = false;
  int executeCalls = 0;
  int abortCalls = 0;
  std::thread worker;

  void Complete(SRB_ExecSCSICmd* srb) {
    const std::size_t call = static_cast<std::size_t>(executeCalls) - 1;
    flagsSent.push_back(srb->SRB_Flags);
    const std::vector<std::uint8_t>& in = call < dataInByCall.size() ? dataInByCall[call] : dataIn;
    const std::uint8_t status = call < statusByCall.size() ? statusByCall[call] : finalStatus;
    if ((srb->SRB_Flags & SRB_DIR_IN) && !in.empty())
      std::memcpy(srb->SRB_BufPointer, in.data(), std::min<std::size_t>(in.size(), srb->SRB_BufLen));
    if (srb->SRB_Flags & SRB_DIR_OUT) dataOut.assign(srb->SRB_BufPointer, srb->SRB_BufPointer + srb->SRB_BufLen);
    if (writeSense) std::memcpy(srb->SenseArea, sense, SENSE_LEN);
    if ((srb->SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) && reportsResidual) srb->SRB_BufLen = residual;
    srb->SRB_TargStat = targStat;
    std::atomic_ref<std::uint8_t>(srb->SRB_Status).store(status, std::memory_order_release);
    Notify(srb);
  }
  void Notify(SRB_ExecSCSICmd* srb) const {
    if (notifies && (srb->SRB_Flags & SRB_EVENT_NOTIFY) != 0) eventobject::SignalEvent(srb->SRB_PostProc);
  }
};

StubManager* stub = nullptr;

// The message pump the window would run after each command, counted.
int pumps = 0;
void CountPump() { ++pumps; }

// The window serving the desktop while a command is pending: what it saw each
// time, and, when asked to, the manager completing the command on a given call
// (so that the test sets the pace, not the wall clock).
struct Serve {
  std::chrono::steady_clock::duration pending;
  std::uint8_t status;
  int pumpsBefore;
};
std::vector<Serve> serves;
int completeOnServe = 0;
// What the window answers: how long it can do without the next serve.
std::chrono::steady_clock::duration serveAgainAfter = kServeDesktopEvery;
std::chrono::steady_clock::duration RecordServe(std::chrono::steady_clock::duration pending) {
  serves.push_back({pending, CommandRequest.SRB_Status, pumps});
  if (static_cast<int>(serves.size()) == completeOnServe)
    std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).store(SS_COMP, std::memory_order_release);
  return serveAgainAfter;
}

std::uint32_t StubSend(void* request) {
  auto* header = static_cast<SRB_Header*>(request);
  if (header->SRB_Cmd == SC_ABORT_SRB) {
    ++stub->abortCalls;
    if (!stub->answerAbort) return SS_COMP;
    auto* target = static_cast<SRB_ExecSCSICmd*>(static_cast<SRB_Abort*>(request)->SRB_ToAbort);
    std::atomic_ref<std::uint8_t>(target->SRB_Status).store(SS_ABORTED, std::memory_order_release);
    stub->Notify(target);
    return SS_COMP;
  }
  auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
  ++stub->executeCalls;
  switch (stub->completion) {
    case StubManager::Completion::AtOnce:
      stub->Complete(srb);
      return srb->SRB_Status;
    case StubManager::Completion::Later:
      stub->worker = std::thread([srb] {
        std::this_thread::sleep_for(2ms);  // the manager's own pace, not the test's
        stub->Complete(srb);
      });
      return SS_PENDING;
    case StubManager::Completion::Never:
      return SS_PENDING;
  }
  return SS_PENDING;
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stub = &manager;
    ForgetManagerCompletionNotice();
    pumps = 0;
    serves.clear();
    completeOnServe = 0;
    serveAgainAfter = kServeDesktopEvery;
    AfterCommand = &CountPump;
    WhileCommandPending = &RecordServe;
    SendASPI32Command = &StubSend;
    DriveTable = {};
    DriveTable.Address[0] = 0x0000;
    DriveTable.Address[1] = 0x0203;  // adapter 2, target 3
    DriveTable.Count = 2;
    DriveTable.Current = 1;
    std::memset(&CommandRequest, 0, sizeof CommandRequest);
  }
  void TearDown() override {
    if (manager.worker.joinable()) manager.worker.join();
    ResetRequestTimeLimits();
    ForgetAbandonedManager();
    ForgetManagerCompletionNotice();
    SendASPI32Command = nullptr;
    AfterCommand = nullptr;
    WhileCommandPending = nullptr;
    DriveTable = {};
    stub = nullptr;
  }

  StubManager manager;
};

TEST_F(RequestTest, ResetClearsEverythingButTheSenseAreaAndAddressesTheCurrentDrive) {
  std::memset(&CommandRequest, 0xAB, sizeof CommandRequest);
  ResetRequest();

  EXPECT_EQ(CommandRequest.SRB_Cmd, SC_EXEC_SCSI_CMD);
  EXPECT_EQ(CommandRequest.SRB_Status, SS_PENDING);
  EXPECT_EQ(CommandRequest.SRB_HaId, 2);
  EXPECT_EQ(CommandRequest.SRB_Target, 3);
  EXPECT_EQ(CommandRequest.SRB_Lun, 0);
  EXPECT_EQ(CommandRequest.SRB_Flags, 0);
  EXPECT_EQ(CommandRequest.SRB_Hdr_Rsvd, 0u);
  EXPECT_EQ(CommandRequest.SRB_Rsvd1, 0);
  EXPECT_EQ(CommandRequest.SRB_BufLen, 0u);
  // Copied out first: the block is byte-packed, so its pointers are not aligned.
  const std::uint8_t* bufferPointer = CommandRequest.SRB_BufPointer;
  const void* postProc = CommandRequest.SRB_PostProc;
  EXPECT_EQ(bufferPointer, TransferBuffer);
  EXPECT_EQ(CommandRequest.SRB_SenseLen, 18);
  EXPECT_EQ(CommandRequest.SRB_CDBLen, 12);
  EXPECT_EQ(CommandRequest.SRB_HaStat, 0);
  EXPECT_EQ(CommandRequest.SRB_TargStat, 0);
  EXPECT_EQ(postProc, nullptr);
  for (auto b : CommandRequest.CDBByte) EXPECT_EQ(b, 0);
  for (auto b : CommandRequest.SenseArea) EXPECT_EQ(b, 0xAB) << "the sense area is kept";
}

TEST_F(RequestTest, StatusFinalOnReturnEndsTheWaitAtOnceWithOnePumpAndTheSenseCopy) {
  manager.finalStatus = SS_INVALID_HA;
  manager.writeSense = true;
  manager.sense[0] = 0x70;
  manager.sense[2] = 0x05;
  manager.sense[12] = 0x24;
  ResetRequest();
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(manager.executeCalls, 1);
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(LastRequestStatus(), SS_INVALID_HA);
  EXPECT_EQ(0, std::memcmp(SenseData, manager.sense, kSenseDataSize));
}

TEST_F(RequestTest, PendingRequestCompletedLaterByTheManagerIsAwaited) {
  manager.completion = StubManager::Completion::Later;
  manager.dataIn = {0x11, 0x22, 0x33, 0x44};
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN;
  CommandRequest.SRB_BufLen = 4;
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(pumps, 1) << "no pumping while the command runs";
  EXPECT_EQ(TransferBuffer[0], 0x11);
  EXPECT_EQ(TransferBuffer[3], 0x44);
}

// A drive that holds a command (programming its flash takes minutes) must not
// leave the window unanswered: while the command is pending the window serves
// the desktop again and again, each time seeing the command still pending,
// and the pump after the command stays exactly one, after the last serve.
TEST_F(RequestTest, WhileACommandIsPendingTheWindowServesTheDesktopAndIsPumpedOnceAfter) {
  manager.completion = StubManager::Completion::Never;
  completeOnServe = 3;
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  ASSERT_EQ(serves.size(), 3u);
  for (std::size_t i = 0; i < serves.size(); ++i) {
    EXPECT_EQ(serves[i].status, SS_PENDING) << "serve " << i;
    EXPECT_EQ(serves[i].pumpsBefore, 0) << "no handler ran before serve " << i;
    EXPECT_GE(serves[i].pending, (i + 1) * kServeDesktopEvery) << "serve " << i << " came too early";
  }
  EXPECT_EQ(pumps, 1);
}

TEST_F(RequestTest, ACommandThatEndsAtOnceNeverServesTheDesktop) {
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_TRUE(serves.empty());
  EXPECT_EQ(pumps, 1);
}

// The wait up to the time limit and the abort's grace both keep the window
// answering; the one pump comes after the command has been given up.
TEST_F(RequestTest, AManagerThatNeverAnswersIsWaitedForWithTheDesktopServed) {
  manager.completion = StubManager::Completion::Never;
  manager.answerAbort = false;
  SetRequestTimeLimit(200ms, 30ms);
  ResetRequest();
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(LastRequestStatus(), SS_ABORTED);
  // Some twenty serves on an idle machine; one is all a loaded one is sure of.
  ASSERT_GE(serves.size(), 1u);
  for (const Serve& serve : serves) {
    EXPECT_EQ(serve.status, SS_PENDING);
    EXPECT_EQ(serve.pumpsBefore, 0);
  }
  EXPECT_EQ(pumps, 1);
}

TEST_F(RequestTest, OnlyCompletionCountsAsSuccess) {
  const struct {
    std::uint8_t status;
    bool success;
  } cases[] = {{SS_COMP, true},        {SS_ABORTED, false},    {SS_ABORT_FAIL, false}, {SS_ERR, false},
               {SS_INVALID_CMD, false}, {SS_INVALID_HA, false}, {SS_NO_DEVICE, false},  {SS_INVALID_SRB, false},
               {0xFF, false}};
  for (const auto& c : cases) {
    manager.finalStatus = c.status;
    ResetRequest();
    EXPECT_EQ(ExecuteRequest(), c.success) << "status " << int(c.status);
    EXPECT_EQ(LastRequestStatus(), c.status);
  }
}

// A drive may answer with fewer bytes than asked, or take fewer than sent,
// and still report GOOD: only the residual byte count the manager leaves in
// SRB_BufLen tells, and then the command has failed. The status stays what
// the manager said, for a caller that wants to know that the drive answered.
TEST_F(RequestTest, AnAnswerThatMovedFewerBytesThanAskedFailsWhileTheStatusSaysComplete) {
  constexpr std::uint8_t kIn = SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT;
  constexpr std::uint8_t kOut = SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT;
  const struct {
    const char* name;
    std::uint8_t flags;
    std::uint32_t length;
    std::uint8_t status;
    std::uint32_t residual;
    bool success;
    std::uint32_t moved;
  } cases[] = {
      {"data-in whole", kIn, 128, SS_COMP, 0, true, 128},
      {"data-in short", kIn, 128, SS_COMP, 28, false, 100},
      {"data-in one byte short", kIn, 36, SS_COMP, 1, false, 35},
      {"data-in nothing", kIn, 36, SS_COMP, 36, false, 0},
      {"data-out whole", kOut, 32768, SS_COMP, 0, true, 32768},
      {"data-out taken short", kOut, 32768, SS_COMP, 512, false, 32256},
      {"a residual above the length is no answer", kIn, 50, SS_COMP, 51, false, 0},
      {"a failed command", kIn, 84, SS_ERR, 84, false, 0},
      {"a zero length is whole", kIn, 0, SS_COMP, 0, true, 0},
      {"no data", 0, 0, SS_COMP, 0, true, 0},
      // A request that did not ask has only its status to go by.
      {"not asked", SRB_DIR_IN, 128, SS_COMP, 28, true, 128},
  };
  for (const auto& c : cases) {
    manager.finalStatus = c.status;
    manager.residual = c.residual;
    ResetRequest();
    CommandRequest.SRB_Flags = c.flags;
    CommandRequest.SRB_BufLen = c.length;
    EXPECT_EQ(ExecuteRequest(), c.success) << c.name;
    EXPECT_EQ(LastRequestStatus(), c.status) << c.name;
    EXPECT_EQ(LastTransferLength(), c.moved) << c.name;
    ResetRequest();
    EXPECT_EQ(LastTransferLength(), 0u) << "a reset forgets it";
  }
}

// Most ASPI managers never report the residual byte count. To their drives a
// read is sent twice, the buffer filled with one pattern before the first and
// with another, unlike it in every byte, before the second; what both answers
// share from the start is what the drive gave. A write is sent once and its
// status decides. Without the count the request goes out as plain ASPI has it.
TEST_F(RequestTest, WithoutTheResidualCountAReadIsSentTwiceAndWhatBothAnswersShareIsWhatCame) {
  DriveTable.ResidualCountUnknown[1] = true;
  constexpr std::uint8_t kIn = SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT;
  constexpr std::uint8_t kOut = SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT;
  // Bytes a drive gives, among them the bytes of both fill patterns: a byte
  // of the drive's that happens to equal a pattern still reads alike twice.
  auto record = [](std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0x00 : i % 3 == 1 ? 0xFF : i);
    return bytes;
  };
  auto first = [&](std::size_t length, std::size_t given) {
    std::vector<std::uint8_t> bytes = record(length);
    bytes.resize(given);
    return bytes;
  };
  auto changedAt = [&](std::size_t length, std::size_t at) {
    std::vector<std::uint8_t> bytes = record(length);
    bytes[at] ^= 0x01;
    return bytes;
  };
  const struct {
    const char* name;
    std::uint8_t flags;
    std::uint32_t length;
    std::vector<std::vector<std::uint8_t>> answers;  // per call
    std::vector<std::uint8_t> statuses;              // per call
    bool success;
    std::uint8_t status;
    std::uint32_t moved;
    int calls;
  } cases[] = {
      {"read whole", kIn, 128, {record(128), record(128)}, {SS_COMP, SS_COMP}, true, SS_COMP, 128, 2},
      {"read short", kIn, 128, {first(128, 100), first(128, 100)}, {SS_COMP, SS_COMP}, false, SS_COMP, 100, 2},
      {"read one byte short", kIn, 36, {first(36, 35), first(36, 35)}, {SS_COMP, SS_COMP}, false, SS_COMP, 35, 2},
      {"read nothing", kIn, 36, {{}, {}}, {SS_COMP, SS_COMP}, false, SS_COMP, 0, 2},
      {"data changed between the reads", kIn, 84, {record(84), changedAt(84, 50)}, {SS_COMP, SS_COMP}, false,
       SS_COMP, 50, 2},
      {"the second read gave less", kIn, 50, {record(50), first(50, 20)}, {SS_COMP, SS_COMP}, false, SS_COMP, 20, 2},
      {"the first read failed: not sent again", kIn, 36, {{}}, {SS_ERR}, false, SS_ERR, 0, 1},
      {"the second read failed", kIn, 36, {record(36), {}}, {SS_COMP, SS_ERR}, false, SS_ERR, 0, 2},
      {"a zero length is sent once and whole", kIn, 0, {{}}, {SS_COMP}, true, SS_COMP, 0, 1},
      {"write: once, its status decides", kOut, 32768, {{}}, {SS_COMP}, true, SS_COMP, 32768, 1},
      {"write failed: once", kOut, 32768, {{}}, {SS_ERR}, false, SS_ERR, 0, 1},
      {"no data: once", 0, 0, {{}}, {SS_COMP}, true, SS_COMP, 0, 1},
  };
  for (const auto& c : cases) {
    manager.reportsResidual = false;
    manager.executeCalls = 0;
    manager.flagsSent.clear();
    manager.dataInByCall = c.answers;
    manager.statusByCall = c.statuses;
    pumps = 0;
    // What an earlier command left: a read that takes it for the drive's fails.
    std::memset(TransferBuffer, 0xA5, kTransferBufferSize);
    ResetRequest();
    CommandRequest.SRB_Flags = c.flags;
    CommandRequest.SRB_BufLen = c.length;
    EXPECT_EQ(ExecuteRequest(), c.success) << c.name;
    EXPECT_EQ(LastRequestStatus(), c.status) << c.name;
    EXPECT_EQ(LastTransferLength(), c.moved) << c.name;
    EXPECT_EQ(manager.executeCalls, c.calls) << c.name;
    EXPECT_EQ(pumps, 1) << c.name << ": one command, one pump";
    for (const std::uint8_t flags : manager.flagsSent)
      EXPECT_EQ(flags & ~SRB_EVENT_NOTIFY, c.flags & ~SRB_ENABLE_RESIDUAL_COUNT)
          << c.name << ": the flag the manager never offered";
    if (c.success && c.length != 0 && (c.flags & SRB_DIR_IN)) {
      EXPECT_EQ(std::vector<std::uint8_t>(TransferBuffer, TransferBuffer + c.length), record(c.length)) << c.name;
    }
    // Every byte the drive did not give holds a pattern of the program's,
    // never the earlier command's.
    if (c.flags & SRB_DIR_IN) {
      for (std::uint32_t i = c.moved; i < c.length; ++i) ASSERT_NE(TransferBuffer[i], 0xA5) << c.name << ", byte " << i;
    }
  }
}

// The second read goes out exactly as the first: a manager writes into the
// request (status, host and target status), and what it wrote the first time
// must not travel with the second.
TEST_F(RequestTest, WithoutTheResidualCountTheSecondReadIsTheFirstRequestAgain) {
  DriveTable.ResidualCountUnknown[1] = true;
  manager.reportsResidual = false;
  manager.targStat = STATUS_BUSY;  // written into the request by the first completion
  std::vector<SRB_ExecSCSICmd> sent;
  static std::vector<SRB_ExecSCSICmd>* seen = nullptr;
  seen = &sent;
  SendASPI32Command = [](void* request) -> std::uint32_t {
    seen->push_back(*static_cast<SRB_ExecSCSICmd*>(request));
    return StubSend(request);
  };
  manager.dataIn = std::vector<std::uint8_t>(36, 0x41);
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT;
  CommandRequest.SRB_BufLen = 36;
  CommandRequest.CDBByte[0] = 0x12;
  CommandRequest.CDBByte[4] = 36;
  EXPECT_TRUE(ExecuteRequest());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::memcmp(&sent[0], &sent[1], offsetof(SRB_ExecSCSICmd, SenseArea)), 0);
  EXPECT_EQ(sent[1].SRB_Status, SS_PENDING);
  EXPECT_EQ(sent[1].SRB_TargStat, STATUS_GOOD);
  seen = nullptr;
}

// Reading twice is sound only for reads that change nothing in the drive.
// These are the program's reads; a command that reads and changes something
// (REQUEST SENSE clears the sense it returns) must not be added unseen.
TEST(ReadTwice, EveryCommandThatReadsIsOneThatChangesNothingInTheDrive) {
  using scsicmd::Command;
  std::vector<Command> reads;
  for (const scsicmd::CommandRow& row : scsicmd::kCommandTable)
    if (row.Direction == SRB_DIR_IN) reads.push_back(row.Kind);
  EXPECT_EQ(reads, (std::vector<Command>{Command::Inquiry, Command::ReadFlashSize, Command::ReadIdentification,
                                         Command::ReadDriveInfo, Command::ReadSettingsPage, Command::ReadMemory}));
}

// A manager that reports the count keeps its one read, as before.
TEST_F(RequestTest, WithTheResidualCountAReadIsSentOnce) {
  manager.dataIn = std::vector<std::uint8_t>(36, 0x41);
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT;
  CommandRequest.SRB_BufLen = 36;
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(manager.executeCalls, 1);
  EXPECT_EQ(manager.flagsSent, (std::vector<std::uint8_t>{SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT | SRB_EVENT_NOTIFY}));
}

// The wait sleeps on the event the manager signals: woken by the signal, not
// by a look at the clock. Every wait that timed out was followed by a serve
// of the desktop (its rhythm kept), none polled; the manager's pace, not the
// test's, sets when it ends.
TEST_F(RequestTest, ACommandIsAwaitedOnTheEventItsManagerSignals) {
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  manager.notifies = true;
  manager.completion = StubManager::Completion::Later;
  manager.dataIn = {0x11, 0x22, 0x33, 0x44};
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN;
  CommandRequest.SRB_BufLen = 4;
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(TransferBuffer[3], 0x44);
  EXPECT_EQ(manager.flagsSent, (std::vector<std::uint8_t>{SRB_DIR_IN | SRB_EVENT_NOTIFY}));
  void* postProc = CommandRequest.SRB_PostProc;
  EXPECT_TRUE(eventobject::IsEvent(postProc)) << "the request names an event";
  const winapi::FakeEventCounts& events = system.EventCounts();
  EXPECT_EQ(events.signalled, 1) << "the wait was not woken by the manager's signal";
  // Every wait that timed out was followed by a serve. A serve may also come
  // without one: on a slow machine (32-bit Wine under emulation) the first
  // serve can fall due before the first wait, and is made without waiting.
  EXPECT_LE(events.timedOut, static_cast<int>(serves.size())) << "a wake that neither served nor was signalled";
  EXPECT_EQ(events.waits, events.signalled + events.timedOut);
  EXPECT_EQ(ManagerCompletionNotice(), CompletionNotice::Given);
  EXPECT_EQ(pumps, 1);
}

// The window says how long it can do without the next serve, and the wait
// sleeps that long (a wake it spares is processor time a held command no
// longer costs), but never less than the general rhythm, which an answer of
// nothing would turn into a spin, nor longer than the longest put-off, past
// which the desktop's ping could go unanswered. Both waits: on the event and
// polling for a manager that never signals.
TEST_F(RequestTest, TheDesktopIsServedAgainAfterTheTimeTheWindowAsksForWithinBounds) {
  struct Case {
    const char* what;
    std::chrono::steady_clock::duration asked;
    std::chrono::steady_clock::duration atLeast;
    std::chrono::steady_clock::duration below;
  };
  const Case cases[] = {
      {"a longer rhythm", 100ms, 100ms, 5s},
      {"nothing, held to the general rhythm", 0ms, kServeDesktopEvery, 5s},
      {"an hour, held to the longest put-off", 1h, kServeDesktopLongest, 5s},
  };
  for (const bool notifies : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (notifies ? ", on the event" : ", polled"));
      ForgetManagerCompletionNotice();
      manager.notifies = notifies;
      if (!notifies) {
        // Found out at a pending command that ends during a timed wake: the
        // next ones are polled for. On a slow machine (32-bit Wine under
        // emulation) the first serve can fall due before the first wait and
        // the end be seen at a look instead, which judges nothing yet; a
        // later command is judged then.
        manager.completion = StubManager::Completion::Later;
        for (int i = 0; i < 20 && ManagerCompletionNotice() == CompletionNotice::Unknown; ++i) {
          ResetRequest();
          EXPECT_TRUE(ExecuteRequest());
          manager.worker.join();
        }
        ASSERT_EQ(ManagerCompletionNotice(), CompletionNotice::NotGiven);
      }
      manager.completion = StubManager::Completion::Never;
      serves.clear();
      completeOnServe = 3;
      serveAgainAfter = c.asked;
      ResetRequest();
      EXPECT_TRUE(ExecuteRequest());
      ASSERT_EQ(serves.size(), 3u);
      for (std::size_t i = 1; i < serves.size(); ++i) {
        const auto gap = serves[i].pending - serves[i - 1].pending;
        EXPECT_GE(gap, c.atLeast) << "serve " << i;
        EXPECT_LT(gap, c.below) << "serve " << i;
      }
    }
  }
}

// What waiting on the event costs: a command the manager ends within the call
// makes no event call at all (its signal stays in the event), and the signal
// left so is cleared once before the next pending command sleeps, so that the
// sleep ends with that command's own signal and not at once with a stale one.
// A command after one whose signal the wait took finds the event clear and
// needs no clearing before it sleeps: one reset per pending command, after
// its wake.
TEST_F(RequestTest, ACommandEndedWithinTheCallMakesNoEventCallAndLeavesNoSignalToWakeTheNext) {
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  manager.notifies = true;
  const winapi::FakeEventCounts& events = system.EventCounts();
  for (int i = 0; i < 3; ++i) {
    ResetRequest();
    EXPECT_TRUE(ExecuteRequest());
  }
  EXPECT_EQ(manager.flagsSent, (std::vector<std::uint8_t>(3, SRB_EVENT_NOTIFY))) << "each asked for the signal";
  EXPECT_EQ(events.resets, 0) << "an event call for commands that ended within the call";
  EXPECT_EQ(events.waits, 0);

  // Pending from here on; the manager ends each command exactly as the
  // program goes to sleep on its event, so the test sets the pace.
  manager.completion = StubManager::Completion::Never;
  const auto completeAtTheSleep = [&] {
    system.OnNextEventWait([this] { manager.Complete(&CommandRequest); });
  };
  completeAtTheSleep();
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(events.signalled, 1) << "the wait ended on a signal left by an earlier command";
  EXPECT_EQ(events.waits, events.signalled + events.timedOut);
  EXPECT_EQ(events.resets, 2) << "the stale signal cleared before the sleep, this one's after the wake";

  completeAtTheSleep();
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(events.signalled, 2);
  EXPECT_EQ(events.waits, events.signalled + events.timedOut);
  EXPECT_EQ(events.resets, 3) << "the event was clear: only the signal taken at the wake is cleared";
  EXPECT_EQ(pumps, 5);
}

// A manager that ignores the request for notification costs its first
// pending command a bounded delay; from then on its commands go without the
// flag and are polled for, with no wait on the event at all.
TEST_F(RequestTest, AManagerThatNeverSignalsIsPolledForFromItsFirstPendingCommandOn) {
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  manager.completion = StubManager::Completion::Later;
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(ManagerCompletionNotice(), CompletionNotice::NotGiven);
  const int waits = system.EventCounts().waits;
  EXPECT_EQ(system.EventCounts().signalled, 0);
  manager.worker.join();
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_EQ(manager.flagsSent, (std::vector<std::uint8_t>{SRB_EVENT_NOTIFY, 0}));
  EXPECT_EQ(system.EventCounts().waits, waits) << "the second command waited on an event nobody signals";
  // Another manager is judged afresh.
  ForgetAspiManager();
  EXPECT_EQ(ManagerCompletionNotice(), CompletionNotice::Unknown);
}

// A notifying manager that never completes: the wait still ends at the time
// limit, the abort is signalled and ends the grace at once.
TEST_F(RequestTest, ANotifyingManagerThatNeverCompletesIsStillAbortedAtTheTimeLimit) {
  manager.notifies = true;
  manager.completion = StubManager::Completion::Never;
  SetRequestTimeLimit(30ms, 10s);
  ResetRequest();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the signalled abort did not end the grace";
  EXPECT_EQ(manager.abortCalls, 1);
  EXPECT_EQ(LastRequestStatus(), SS_ABORTED);
  EXPECT_TRUE(ManagerAbandoned());
  EXPECT_EQ(pumps, 1);
}

// A check that reads the first bytes of an answer is judged on them when they
// came, GOOD though the answer was short; a failure by status stays a failure.
TEST_F(RequestTest, ACheckIsCoveredByTheBytesThatCame) {
  const struct {
    const char* name;
    std::uint8_t status;
    std::uint32_t residual;  // of 128 asked
    std::size_t needed;
    AnswerCoverage coverage;
    std::uint32_t given;
  } cases[] = {
      {"whole", SS_COMP, 0, 128, AnswerCoverage::Covered, 128},
      {"half of it, byte 7 came", SS_COMP, 64, 8, AnswerCoverage::Covered, 64},
      {"exactly the bytes needed", SS_COMP, 120, 8, AnswerCoverage::Covered, 8},
      {"one byte fewer", SS_COMP, 121, 8, AnswerCoverage::NotCovered, 7},
      {"nothing came", SS_COMP, 128, 1, AnswerCoverage::NotCovered, 0},
      {"nothing needed, nothing came", SS_COMP, 128, 0, AnswerCoverage::Covered, 0},
      {"a residual above the length, a byte needed", SS_COMP, 129, 1, AnswerCoverage::NotCovered, 0},
      {"failed by status", SS_ERR, 0, 0, AnswerCoverage::Failed, 0},
      {"aborted", SS_ABORTED, 128, 8, AnswerCoverage::Failed, 0},
  };
  for (const auto& c : cases) {
    manager.finalStatus = c.status;
    manager.residual = c.residual;
    ResetRequest();
    CommandRequest.SRB_Flags = SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT;
    CommandRequest.SRB_BufLen = 128;
    ExecuteRequest();
    EXPECT_EQ(CoverageOf(c.needed), c.coverage) << c.name;
    EXPECT_EQ(BytesGiven(), c.given) << c.name;
  }
}

TEST_F(RequestTest, ACommandNeverSentOrNeverCompletedMovedNothing) {
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT;
  CommandRequest.SRB_BufLen = kTransferBufferSize + 1;
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(LastTransferLength(), 0u);

  manager.completion = StubManager::Completion::Never;
  SetRequestTimeLimit(5ms, 5ms);
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN;  // not asked: only a completion could vouch for it
  CommandRequest.SRB_BufLen = 36;
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(LastTransferLength(), 0u);
}

// The manager writes the sense area only when the drive sent sense. What a
// command leaves in SenseData is its own sense or nothing, never an earlier
// command's: after a CHECK CONDITION, a failure with a plain status, a CHECK
// CONDITION without sense and a success each leave zeros.
TEST_F(RequestTest, SenseDataHoldsOnlyTheSenseOfTheLastCommand) {
  manager.finalStatus = SS_ERR;
  manager.targStat = STATUS_CHKCOND;
  manager.writeSense = true;
  manager.sense[0] = 0x70;
  manager.sense[2] = 0x06;
  manager.sense[12] = 0x29;
  ResetRequest();
  ASSERT_FALSE(ExecuteRequest());
  EXPECT_EQ(SenseData[2], 0x06);
  ASSERT_TRUE(LastDriveAnswer().Sense.has_value());
  EXPECT_EQ(LastDriveAnswer().Sense->Code, 0x29);

  manager.writeSense = false;
  const struct {
    const char* what;
    std::uint8_t status, targStat;
    bool answered;
  } later[] = {{"plain failure", SS_ERR, STATUS_GOOD, false},
               {"check condition without sense", SS_ERR, STATUS_CHKCOND, true},
               {"success", SS_COMP, STATUS_GOOD, true}};
  for (const auto& c : later) {
    // Each after a command that did leave sense.
    manager.finalStatus = SS_ERR;
    manager.targStat = STATUS_CHKCOND;
    manager.writeSense = true;
    ResetRequest();
    ASSERT_FALSE(ExecuteRequest());
    manager.finalStatus = c.status;
    manager.targStat = c.targStat;
    manager.writeSense = false;
    ResetRequest();
    ExecuteRequest();
    for (auto b : SenseData) ASSERT_EQ(b, 0) << c.what;
    const DriveAnswer answer = LastDriveAnswer();
    EXPECT_EQ(answer.Answered, c.answered) << c.what;
    EXPECT_FALSE(answer.Sense.has_value()) << c.what;
  }
}

TEST_F(RequestTest, ReadThenWriteOfTheSameLengthSendsBackTheBytesRead) {
  std::vector<std::uint8_t> page(128);
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 1);
  manager.dataIn = page;
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN;
  CommandRequest.SRB_BufLen = 128;
  ASSERT_TRUE(ExecuteRequest());

  manager.dataIn.clear();
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_OUT;
  CommandRequest.SRB_BufLen = 128;
  ASSERT_TRUE(ExecuteRequest());
  EXPECT_EQ(manager.dataOut, page);
}

TEST_F(RequestTest, ACommandWithoutDataSendsOnlyItsBlock) {
  ResetRequest();
  CommandRequest.CDBByte[0] = 0x00;
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_TRUE(manager.dataOut.empty());
  EXPECT_EQ(std::uint32_t{CommandRequest.SRB_BufLen}, 0u);
  EXPECT_EQ(CommandRequest.SRB_Flags, SRB_EVENT_NOTIFY) << "no direction, only the request to be told of its end";
}

TEST_F(RequestTest, AManagerThatNeverCompletesIsAbortedAfterTheTimeLimit) {
  manager.completion = StubManager::Completion::Never;
  SetRequestTimeLimit(5ms, 5ms);
  ResetRequest();
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(manager.abortCalls, 1);
  EXPECT_EQ(LastRequestStatus(), SS_ABORTED);
  EXPECT_EQ(pumps, 1);
}

TEST_F(RequestTest, AnUnansweredAbortStillEndsTheWait) {
  manager.completion = StubManager::Completion::Never;
  manager.answerAbort = false;
  SetRequestTimeLimit(5ms, 5ms);
  ResetRequest();
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(LastRequestStatus(), SS_ABORTED);
}

TEST_F(RequestTest, OnceTheProgramHasGivenUpEveryLaterCommandFailsAtOnceWithoutReachingTheManager) {
  for (bool answerAbort : {true, false}) {
    ForgetAbandonedManager();
    manager.executeCalls = 0;
    manager.completion = StubManager::Completion::Never;
    manager.answerAbort = answerAbort;
    SetRequestTimeLimit(5ms, 5ms);
    ResetRequest();
    EXPECT_FALSE(ExecuteRequest());
    EXPECT_TRUE(ManagerAbandoned());
    // A completion that comes after the program gave up is no answer of the
    // drive's, whatever it says.
    std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).store(SS_COMP);
    EXPECT_FALSE(LastDriveAnswer().Answered) << "abort answered: " << answerAbort;

    // The manager would now complete everything at once, and a late SS_COMP
    // for the abandoned request may already sit in the status byte: neither
    // may make a command that was never sent look successful.
    manager.completion = StubManager::Completion::AtOnce;
    ResetRequest();
    std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).store(SS_COMP);
    EXPECT_FALSE(ExecuteRequest()) << "abort answered: " << answerAbort;
    EXPECT_EQ(LastRequestStatus(), SS_NO_DEVICE);
    EXPECT_EQ(manager.executeCalls, 1) << "nothing more reaches the manager";
  }
  ForgetAbandonedManager();
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest()) << "a manager loaded anew is trusted again";
}

TEST_F(RequestTest, AManagerThatCompletesWithinTheLimitIsNotGivenUp) {
  manager.completion = StubManager::Completion::Later;
  SetRequestTimeLimit(10s, 5ms);
  ResetRequest();
  EXPECT_TRUE(ExecuteRequest());
  EXPECT_FALSE(ManagerAbandoned());
  EXPECT_EQ(manager.abortCalls, 0);
}

// The program and the SG manager both read their time limits from the one
// command table; what it promises: every command the program sends is known
// to it, the program waits for each longer than the kernel is told to (so a
// working manager always answers first), and an inquiry less than a minute.
TEST(RequestTimeLimitTest, EachCommandWaitsLongerThanTheSgManagerAllowsItButAnInquiryLessThanAMinute) {
  using namespace std::chrono;
  const struct {
    const char* name;
    std::uint8_t cdb[12];
    seconds atLeast;
    seconds atMost;
  } cases[] = {
      {"inquiry", {0x12}, 31s, 59s},
      {"test_unit_ready", {0x00}, 31s, 59s},
      {"prevent_allow_medium_removal", {0x1E, 0, 0, 0, 1}, 31s, 59s},
      {"start_stop_unit", {0x1B}, 121s, 300s},
      {"read_flash_size", {0xF3, 0x0E, 0x10}, 31s, 59s},
      {"read_identification", {0xF3, 0x0E, 0x02}, 31s, 59s},
      {"read_drive_info", {0xF3, 0x0F, 0x00}, 31s, 59s},
      {"read_settings_page", {0xF3, 0x0F, 0x02}, 31s, 59s},
      {"write_settings_page", {0xF3, 0x0F, 0x01}, 61s, 120s},
      {"read_memory", {0xF3, 0x0F, 0x81}, 61s, 120s},
      {"write_memory", {0xF3, 0x0F, 0x82}, 61s, 120s},
      {"program_flash", {0xF3, 0x0F, 0x80, 2}, 601s, 900s},
      {"finish_download", {0xF3, 0x0F, 0x83}, 601s, 900s},
  };
  for (const auto& c : cases) {
    // The block is the command the table names so, not an unknown one that
    // would fall back to the table's default.
    EXPECT_EQ(scsicmd::CommandName(scsicmd::ClassifyCommand(c.cdb)), c.name);
    const auto limit = RequestTimeLimit(c.cdb);
    EXPECT_GE(limit, c.atLeast) << c.name;
    // The SG manager answers with a time-out of its own first.
    EXPECT_GE(limit, aspisg::CommandTimeout(c.cdb) + 10s) << c.name;
    EXPECT_LE(limit, c.atMost) << c.name;
  }
}

TEST_F(RequestTest, NothingIsSentToADriveThatIsNotInTheTable) {
  for (std::uint8_t current : {std::uint8_t{2}, std::uint8_t{8}, std::uint8_t{255}}) {
    DriveTable.Current = current;
    ResetRequest();
    EXPECT_EQ(CommandRequest.SRB_HaId, 0);
    EXPECT_FALSE(ExecuteRequest()) << int(current);
  }
  EXPECT_EQ(manager.executeCalls, 0);
  EXPECT_EQ(LastRequestStatus(), SS_NO_DEVICE);
  EXPECT_EQ(pumps, 3);
}

TEST_F(RequestTest, ALengthBeyondTheBufferNeverReachesTheManager) {
  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN;
  CommandRequest.SRB_BufLen = kTransferBufferSize + 1;
  EXPECT_FALSE(ExecuteRequest());
  EXPECT_EQ(manager.executeCalls, 0);

  ResetRequest();
  CommandRequest.SRB_Flags = SRB_DIR_IN;
  CommandRequest.SRB_BufLen = kTransferBufferSize;  // the whole buffer is allowed
  EXPECT_TRUE(ExecuteRequest());
}

TEST(CopyBytesTest, CopiesAndTerminates) {
  std::uint8_t inquiry[36];
  for (int i = 0; i < 36; ++i) inquiry[i] = static_cast<std::uint8_t>('A' + i % 26);
  std::uint8_t text[40];
  std::memset(text, 0xEE, sizeof text);
  CopyBytes(inquiry, 8, 28, text);
  EXPECT_EQ(0, std::memcmp(text, inquiry + 8, 28));
  EXPECT_EQ(text[28], 0);
  EXPECT_EQ(text[29], 0xEE) << "nothing behind the terminator";

  std::memset(text, 0xEE, sizeof text);
  CopyBytes(inquiry, 0, 0, text);
  EXPECT_EQ(text[0], 0);
  EXPECT_EQ(text[1], 0xEE);
}

}  // namespace
}  // namespace burnkit
