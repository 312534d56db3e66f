// Commands through the pass-through manager with Windows stood in for: the
// IOCTL_SCSI_PASS_THROUGH_DIRECT request built from the ASPI request, what
// the driver reports mapped back (data, the bytes moved, CHECK CONDITION and
// sense, a failed call), the time-out of each command, the volume lock, the
// trace, and the notification a request asks for.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "aspi/front/digest.h"
#include "common/command_table.h"
#include "manager_client.h"

namespace aspispti::test {
namespace {

// Fixture for every test here: a single CD-ROM letter d: whose path leads to one fake device
// reporting device number 0. All of this is set before Start, so the manager built there sees it.
// The assertion expects SS_COMP in the second byte and a count of 1 in the low byte.
class SptiExecute : public SptiFixture {
 protected:
  void SetUp() override {
    windows.SetLetter('d', DRIVE_CDROM);
    FakeDevice device;
    device.number = 0;
    drive = windows.AddDevice(device);
    windows.Bind("\\\\.\\d:", drive);
    Start();
    ASSERT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
  }
  // Index of the device in windows.devices as AddDevice returned it; tests pass it to Leave and
  // use it to reach devices[drive].
  int drive = -1;
};

TEST_F(SptiExecute, DataInArrivesThroughOneDirectRequestBuiltAsDocumented) {
  // Each byte gets i*7 cut to eight bits, so a copy from the wrong offset shows. For example, byte
  // 40 gets 280 - 256 = 24.
  windows.answer = [](int, PassThroughBlock& block, std::uint8_t* data, DWORD&) {
    for (ULONG i = 0; i < block.request.DataTransferLength; ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    return true;
  };
  // READ MEMORY of 32 KiB at 0x10000, flagged as the program flags it.
  Prepare(0, 0, {0xF3, 0x0F, 0x81, 0, 0, 1, 0, 0, 0x80, 0x00}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 32768);
  ASSERT_EQ(Run(), SS_COMP);
  EXPECT_EQ(srb.SRB_BufLen, 0u) << "the whole transfer: no residue";
  // The buffer starts as 65536 bytes of 0xEE, so byte 32768 staying 0xEE shows nothing was written
  // past the requested length.
  for (std::size_t i = 0; i < 32768; ++i) ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i * 7)) << i;
  EXPECT_EQ(buffer[32768], 0xEE);
  EXPECT_EQ(srb.SenseArea[0], 0xCC) << "no sense for a command that succeeded";

  // Commands leaves out INQUIRY (0x12), so the only entry left is the READ MEMORY itself.
  const auto commands = windows.Commands();
  ASSERT_EQ(commands.size(), 1u);
  const SCSI_PASS_THROUGH_DIRECT& sent = commands[0].request;
  EXPECT_EQ(sent.Length, sizeof(SCSI_PASS_THROUGH_DIRECT));
  // Prepare always sets SRB_CDBLen to 12, so the request carries 12 bytes even though the test
  // lists 10; the unlisted bytes are zero.
  EXPECT_EQ(sent.CdbLength, 12);
  EXPECT_EQ(sent.Cdb[2], 0x81);
  EXPECT_EQ(sent.Cdb[8], 0x80);
  EXPECT_EQ(sent.DataIn, kDataIn);
  EXPECT_EQ(sent.DataTransferLength, 32768u);
  EXPECT_EQ(sent.SenseInfoLength, kSenseAreaBytes);
  // The sense bytes sit inside the same PassThroughBlock that is sent as both input and output.
  // The fake refuses any other buffer or size with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(sent.SenseInfoOffset, offsetof(PassThroughBlock, sense));
  EXPECT_EQ(sent.SenseInfoOffset % sizeof(ULONG), 0u);
  // The three fields are unsigned, so their sum is 0 only when each one is 0.
  EXPECT_EQ(sent.PathId + sent.TargetId + sent.Lun, 0) << "the handle names the device";
  // The driver sees a page-aligned buffer of its own rather than the caller's. Data reaches the
  // caller only by a copy after the call, which is what lets the later tests hold back bytes the
  // driver wrote but did not report.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(sent.DataBuffer) % 4096, 0u)
      << "page-aligned: meets any adapter's alignment mask";
  EXPECT_NE(sent.DataBuffer, static_cast<void*>(buffer.data()));
}

// The fake copies a data-out's bytes into dataOut when the call arrives, before any answer runs,
// so the comparison shows exactly what was sent.
TEST_F(SptiExecute, DataOutCarriesTheCallersBytesAndNoDataMeansUnspecified) {
  for (std::size_t i = 0; i < 32768; ++i) buffer[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  Prepare(0, 0, {0xF3, 0x0F, 0x82, 0, 0, 0, 0x80, 0, 0x80, 0x00}, SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT, 32768);
  ASSERT_EQ(Run(), SS_COMP);
  EXPECT_EQ(srb.SRB_BufLen, 0u);
  // TEST UNIT READY with a stray length but no direction: nothing moves.
  Prepare(0, 0, {0x00}, 0, 512);
  ASSERT_EQ(Run(), SS_COMP);

  const auto commands = windows.Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].request.DataIn, kDataOut);
  EXPECT_EQ(commands[0].dataOut, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 32768));
  EXPECT_EQ(commands[1].request.DataIn, kDataUnspecified);
  EXPECT_EQ(commands[1].request.DataTransferLength, 0u);
  EXPECT_EQ(commands[1].request.DataBuffer, nullptr);
}

TEST_F(SptiExecute, AShortTransferIsReportedAsTheResidualAndNoByteBeyondItIsDelivered) {
  // The driver says how much moved by lowering DataTransferLength; it may
  // even claim more than was asked, which is never believed.
  struct Case {
    std::uint8_t flags;
    ULONG moved;
    std::uint32_t residual;
    std::uint32_t delivered;
  };
  // The buffer is 96 bytes. Moving 36 leaves a residual of 96 - 36 = 60. A claim of 5000 is capped
  // at 96, giving a residual of 0. For data-out, 96 - 40 = 56 and nothing is delivered to the
  // caller.
  const Case cases[] = {
      {SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 36, 60, 36},
      {SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 0, 96, 0},
      {SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 5000, 0, 96},
      {SRB_DIR_IN, 36, 96, 36},  // without the flag SRB_BufLen stays as sent
      {SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT, 40, 56, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << ", moved " << c.moved);
    // The buffer is refilled on each pass, so 0xEE marks every byte the manager did not deliver.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    windows.answer = [&c](int, PassThroughBlock& block, std::uint8_t* data, DWORD&) {
      // The driver fills the whole buffer and says only part came: the
      // rest must stay the caller's.
      if (block.request.DataIn == kDataIn) std::memset(data, 0x11, block.request.DataTransferLength);
      // The driver writes the whole requested length but reports only c.moved.
      block.request.DataTransferLength = c.moved;
      return true;
    };
    const bool in = (c.flags & SRB_DIR_IN) != 0;
    if (in)
      Prepare(0, 0, {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 96}, c.flags, 96);
    else
      Prepare(0, 0, {0xF3, 0x0F, 0x01, 0, 0, 0, 7, 0, 96}, c.flags, 96);
    ASSERT_EQ(Run(), SS_COMP);
    EXPECT_EQ(srb.SRB_BufLen, c.residual);
    if (in) {
      // Bytes below the delivered count must be the driver's 0x11; everything at or past it must
      // still be 0xEE.
      for (std::uint32_t i = 0; i < 96; ++i)
        ASSERT_EQ(buffer[i], i < c.delivered ? 0x11 : 0xEE) << "byte " << i;
    }
    // The last trace entry is this command's. It records the capped count for data-in and the
    // driver's own claim for data-out.
    const auto trace = manager->Front().TraceEntries();
    ASSERT_FALSE(trace.empty());
    if (in) {
      EXPECT_EQ(trace.back().dataInLength, c.delivered);
    } else {
      EXPECT_EQ(trace.back().dataOutTaken, c.moved);
    }
  }
}

// The mapping alone: a driver that claims to have moved more than was asked
// is never believed, in either direction, and a command without data moves
// nothing whatever the driver writes back.
TEST(SptiMapping, NeverMoreThanTheBufferWhateverTheDriverClaims) {
  struct Case {
    std::uint8_t flags;
    ULONG claimed;
    std::uint32_t in, out;
  };
  // For data-in, claims of 97 or 0xFFFFFFFF are capped at the 96-byte buffer, as is a data-out
  // claim of 1000. A request with no direction flag moves 0 bytes either way.
  const Case cases[] = {
      {SRB_DIR_IN, 96, 96, 0}, {SRB_DIR_IN, 97, 96, 0},     {SRB_DIR_IN, 0xFFFFFFFF, 96, 0},
      {SRB_DIR_OUT, 50, 0, 50}, {SRB_DIR_OUT, 1000, 0, 96}, {0, 96, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << int(c.flags) << ", claimed " << c.claimed);
    aspifront::Request request;
    request.flags = c.flags;
    request.cdbLength = 12;
    request.bufLen = 96;
    // The block is value-initialised, so every field except the claimed length is zero, the SCSI
    // status included.
    PassThroughBlock block{};
    block.request.DataTransferLength = c.claimed;
    const aspifront::Outcome outcome = MapPassThrough(true, 0, block, request);
    EXPECT_EQ(outcome.status, SS_COMP);
    EXPECT_EQ(outcome.dataInLength, c.in);
    EXPECT_EQ(outcome.dataOutLength, c.out);
  }
}

TEST_F(SptiExecute, CheckConditionFailsWithTheSenseCopiedAndDescriptorSenseMadeFixed) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sense;  // as the driver returns it
    UCHAR status;
    std::uint8_t key, code, qualifier;
    bool sensed;
  };
  // Fixed sense (0x70) keeps the key in the low nibble of byte 2 and ASC/ASCQ at bytes 12 and 13.
  // Descriptor sense (0x72) keeps them at bytes 1, 2 and 3, and the test expects them moved into
  // the fixed layout. The two cases without sense bytes expect the sense area untouched.
  const Case cases[] = {
      {"fixed", {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0}, STATUS_CHKCOND, 5, 0x24, 0, true},
      {"descriptor", {0x72, 0x02, 0x3A, 0x01, 0, 0, 0, 0}, STATUS_CHKCOND, 2, 0x3A, 0x01, true},
      {"none returned", {}, STATUS_CHKCOND, 0, 0, 0, false},
      {"busy", {}, 0x08, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    windows.answer = [&c](int, PassThroughBlock& block, std::uint8_t* data, DWORD&) {
      // The answer writes data and returns success, yet the non-good status means none of this
      // data is copied back.
      std::memset(data, 0x22, block.request.DataTransferLength);  // never delivered
      block.request.ScsiStatus = c.status;
      // The reported sense length is the count of bytes returned; 0 in the empty cases.
      block.request.SenseInfoLength = static_cast<UCHAR>(c.sense.size());
      std::copy(c.sense.begin(), c.sense.end(), block.sense);
      return true;
    };
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    Prepare(0, 0, {0xF3, 0x0E, 0x02}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 84);
    ASSERT_EQ(Run(), SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, c.status);
    EXPECT_EQ(srb.SRB_HaStat, HASTAT_OK);
    // SRB_BufLen keeps the 84 that was sent, because a failed command reports nothing moved even
    // with residual counting on.
    EXPECT_EQ(srb.SRB_BufLen, 84u) << "a failed command moved nothing";
    EXPECT_EQ(buffer[0], 0xEE) << "a failed command delivers no data";
    if (c.sensed) {
      EXPECT_EQ(srb.SenseArea[0], 0x70);
      EXPECT_EQ(srb.SenseArea[2] & 0x0F, c.key);
      EXPECT_EQ(srb.SenseArea[12], c.code);
      EXPECT_EQ(srb.SenseArea[13], c.qualifier);
    } else {
      // Prepare filled the sense area with 0xCC, so 0xCC here means nothing was written.
      EXPECT_EQ(srb.SenseArea[0], 0xCC) << "the sense area is left alone";
    }
  }
}

TEST_F(SptiExecute, AFailedCallIsAnAdapterErrorByItsErrorCode) {
  struct Case {
    DWORD error;
    std::uint8_t status, haStat;
  };
  // Each Windows error from a failed call maps to an ASPI status plus an adapter status. Errors
  // outside the time-out, device, bus-reset, abort and not-present groups get SS_ERR with
  // HASTAT_OK.
  const Case cases[] = {
      {ERROR_SEM_TIMEOUT, SS_ERR, HASTAT_TIMEOUT},
      {ERROR_TIMEOUT, SS_ERR, HASTAT_TIMEOUT},
      {ERROR_IO_DEVICE, SS_ERR, kHaStatPhaseError},
      {ERROR_GEN_FAILURE, SS_ERR, kHaStatPhaseError},
      {ERROR_BUS_RESET, SS_ERR, kHaStatBusReset},
      {ERROR_OPERATION_ABORTED, SS_ABORTED, HASTAT_OK},
      {ERROR_INVALID_PARAMETER, SS_ERR, HASTAT_OK},
      {ERROR_ACCESS_DENIED, SS_ERR, HASTAT_OK},
      {ERROR_INVALID_FUNCTION, SS_ERR, HASTAT_OK},
      {ERROR_DEV_NOT_EXIST, SS_NO_DEVICE, HASTAT_SEL_TO},
      {ERROR_DEVICE_NOT_CONNECTED, SS_NO_DEVICE, HASTAT_SEL_TO},
      {433 /* ERROR_NO_SUCH_DEVICE */, SS_NO_DEVICE, HASTAT_SEL_TO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "error " << c.error);
    // Returning false makes the fake store `error` as this thread's last error, so the manager
    // reads it through GetLastError.
    windows.answer = [&c](int, PassThroughBlock& block, std::uint8_t* data, DWORD& error) {
      std::memset(data, 0x33, block.request.DataTransferLength);
      error = c.error;
      return false;
    };
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // WRITE SETTINGS PAGE is never sent twice, whatever the answer.
    Prepare(0, 0, {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 16}, SRB_DIR_IN, 16);
    EXPECT_EQ(Run(), c.status);
    EXPECT_EQ(srb.SRB_HaStat, c.haStat);
    // A failed call leaves the target status good, the sense area at 0xCC and the buffer at 0xEE,
    // even though the answer wrote 0x33.
    EXPECT_EQ(srb.SRB_TargStat, STATUS_GOOD);
    EXPECT_EQ(srb.SenseArea[0], 0xCC);
    EXPECT_EQ(buffer[0], 0xEE);
  }
}

TEST_F(SptiExecute, EachCommandGetsTheCommandTablesTimeOutInSeconds) {
  const std::vector<std::vector<std::uint8_t>> blocks = {
      {0x12, 0, 0, 0, 36}, {0x00},  {0x1B}, {0x1E, 0, 0, 0, 1}, {0xF3, 0x0F, 0x82}, {0xF3, 0x0F, 0x81},
      {0xF3, 0x0F, 0x80},  {0xF3, 0x0F, 0x83}, {0xF3, 0x0E, 0x10}, {0x28},
  };
  // With this flag the fake no longer answers INQUIRY by itself. Since no answer function is set,
  // every block here, INQUIRY included, simply succeeds.
  windows.inquiryThroughAnswer = true;  // the INQUIRY here is the test's
  for (const auto& cdb : blocks) {
    // The whole SRB is zeroed so that no bytes from an earlier block remain. Prepare then sets
    // length and flags to 0, and the block's bytes are copied in afterwards.
    std::memset(&srb, 0, sizeof srb);
    Prepare(0, 0, {}, 0, 0);
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
    ASSERT_EQ(Run(), SS_COMP);
  }
  // passThroughs also holds calls made before this test, so only the last blocks.size() entries
  // belong to this loop.
  const auto calls = windows.passThroughs;
  ASSERT_GE(calls.size(), blocks.size());
  const std::size_t first = calls.size() - blocks.size();
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // The block is copied into a zeroed 16-byte array, so CommandTimeout reads zeros past the
    // listed bytes.
    std::uint8_t cdb[16] = {};
    std::copy(blocks[i].begin(), blocks[i].end(), cdb);
    const auto seconds = scsicmd::CommandTimeout(cdb).count();
    EXPECT_EQ(calls[first + i].request.TimeOutValue, static_cast<ULONG>(seconds)) << "block " << i;
  }
  // The values themselves: a quick read, the spindle, a memory write, the flash.
  EXPECT_EQ(calls[first + 0].request.TimeOutValue, 30u);
  EXPECT_EQ(calls[first + 2].request.TimeOutValue, 120u);
  EXPECT_EQ(calls[first + 4].request.TimeOutValue, 60u);
  EXPECT_EQ(calls[first + 6].request.TimeOutValue, 600u);
  EXPECT_EQ(calls[first + 7].request.TimeOutValue, 600u);
  EXPECT_EQ(calls[first + 9].request.TimeOutValue, 60u) << "an unknown command";
}

TEST_F(SptiExecute, RequestsOnePassThroughCannotCarryNeverReachTheDriver) {
  // Setting both direction flags, or asking for 65537 bytes, is rejected as SS_INVALID_SRB. Target
  // 5 has no drive, so it fails with a selection time-out. The final check shows none of the three
  // reached the fake.
  Prepare(0, 0, {0x12, 0, 0, 0, 36}, SRB_DIR_IN | SRB_DIR_OUT, 36);
  EXPECT_EQ(Run(), SS_INVALID_SRB);
  Prepare(0, 0, {0xF3, 0x0F, 0x81}, SRB_DIR_IN, 65537);
  EXPECT_EQ(Run(), SS_INVALID_SRB);
  Prepare(0, 5, {0x00}, 0, 0);
  EXPECT_EQ(Run(), SS_NO_DEVICE);
  EXPECT_EQ(srb.SRB_HaStat, HASTAT_SEL_TO);
  EXPECT_TRUE(windows.Commands().empty());
}

TEST_F(SptiExecute, TheVolumeIsLockedWhileHeldAndUnlockedBeforeItsHandleCloses) {
  // After SetUp the volume has been locked once, through d:.
  ASSERT_EQ(windows.locks, std::vector<std::string>{"\\\\.\\d:"});
  EXPECT_TRUE(windows.closedLocked.empty());
  // Destroying the manager must unlock the volume before closing its handle. The fake records a
  // path in closedLocked only if a handle is closed while still locked.
  manager.reset();
  EXPECT_EQ(windows.unlocks, std::vector<std::string>{"\\\\.\\d:"});
  EXPECT_TRUE(windows.closedLocked.empty()) << "unlocked, then closed";
  EXPECT_EQ(std::count(windows.closes.begin(), windows.closes.end(), "\\\\.\\d:"), 2) << "the query handle and the held one";
  EXPECT_TRUE(messages.empty());
}

TEST_F(SptiExecute, AVolumeThatCannotBeLockedIsReportedOnceAndTheDriveUsedAllTheSame) {
  manager.reset();
  // The first manager is destroyed and a new one started, so the second start meets the lock
  // error.
  windows.devices[drive].lockError = ERROR_ACCESS_DENIED;
  Start();
  ASSERT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
  // SupportInfo is called a second time to show the lock failure is reported only once.
  manager->SupportInfo();
  Prepare(0, 0, {0x00}, 0, 0);
  EXPECT_EQ(Run(), SS_COMP);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("cannot lock the volume of \\\\.\\d: (error 5); the drive is used all the same"),
            std::string::npos)
      << messages[0];
}

// These are atomic because Posted runs on whatever thread completes the request, while the test
// polls them.
std::atomic<int> posted{0};
std::atomic<std::uint8_t> statusWhenPosted{0};
void __cdecl Posted(void* block) {
  // The status is captured inside the routine, so the test can check it was already final when the
  // routine ran.
  statusWhenPosted = static_cast<SRB_ExecSCSICmd*>(block)->SRB_Status;
  ++posted;
}

TEST_F(SptiExecute, ThePostingRoutineAndTheEventAreToldOnceAfterTheFinalStatus) {
  windows.answer = [](int, PassThroughBlock& block, std::uint8_t* data, DWORD&) {
    std::memset(data, 0x44, block.request.DataTransferLength);
    return true;
  };
  posted = 0;
  Prepare(0, 0, {0xF3, 0x0E, 0x10}, SRB_DIR_IN | SRB_POSTING, 4);
  srb.SRB_PostProc = reinterpret_cast<void*>(&Posted);
  ASSERT_EQ(manager->Send(&srb), SS_PENDING);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (posted == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(posted, 1);
  EXPECT_EQ(statusWhenPosted, SS_COMP) << "the status is final when the routine runs";
  EXPECT_EQ(buffer[0], 0x44);

  // A manual-reset event, created unsignalled; it stays signalled until ResetEvent.
  const HANDLE event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  Prepare(0, 0, {0x00}, SRB_EVENT_NOTIFY, 0);
  srb.SRB_PostProc = event;
  ASSERT_EQ(manager->Send(&srb), SS_PENDING);
  EXPECT_EQ(::WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(LoadStatus(srb), SS_COMP);
  ::ResetEvent(event);
  // A drive away from its address: the event is still signalled.
  windows.Leave(drive);
  Prepare(0, 0, {0x00}, SRB_EVENT_NOTIFY, 0);
  srb.SRB_PostProc = event;
  manager->Send(&srb);
  EXPECT_EQ(::WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(LoadStatus(srb), SS_NO_DEVICE);
  // Still signalled because the event is manual-reset. After ResetEvent, the 50 ms wait timing out
  // shows it was signalled only once.
  EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ::ResetEvent(event);
  EXPECT_EQ(::WaitForSingleObject(event, 50), static_cast<DWORD>(WAIT_TIMEOUT)) << "signalled once";
  ::CloseHandle(event);
  // Requests that use an event never call the posting routine, so the count stays at 1.
  EXPECT_EQ(posted, 1);
}

TEST_F(SptiExecute, AnAbortWhileTheDriveHoldsTheCommandEndsItOnceAndTheLateAnswerGoesNowhere) {
  // The driver holds READ MEMORY until released, as a drive that is slow to
  // answer; the abort ends the request at once, notifies once, and the
  // bytes the driver delivers afterwards never reach the caller's buffer.
  std::mutex gate;
  std::condition_variable changed;
  bool held = false;
  bool released = false;
  // The answer marks itself held, then waits up to 60 s for release so the test cannot hang. Only
  // after release does it write 0x77. The fake calls it with its own lock released.
  windows.answer = [&](int, PassThroughBlock& block, std::uint8_t* data, DWORD&) {
    std::unique_lock lock(gate);
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    std::memset(data, 0x77, block.request.DataTransferLength);
    return true;
  };
  posted = 0;
  Prepare(0, 0, {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x10, 0}, SRB_DIR_IN | SRB_POSTING, 4096);
  srb.SRB_PostProc = reinterpret_cast<void*>(&Posted);
  ASSERT_EQ(manager->Send(&srb), SS_PENDING);
  {
    std::unique_lock lock(gate);
    // The abort is sent only after the command is known to be inside the driver.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
  }
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &srb;
  // The abort completes at once: the held request is SS_ABORTED and has already been notified,
  // while the driver still holds it.
  EXPECT_EQ(manager->Send(&abort), SS_COMP);
  EXPECT_EQ(LoadStatus(srb), SS_ABORTED);
  EXPECT_EQ(posted, 1);
  {
    std::lock_guard lock(gate);
    released = true;
  }
  changed.notify_all();
  // The next command runs after the late answer; by then it went nowhere.
  windows.answer = nullptr;
  Prepare(0, 0, {0x00}, 0, 0);
  // With no buffer pointer this command cannot write to the caller's buffer. If buffer[0] is still
  // 0xEE, the late 0x77 bytes never reached it.
  srb.SRB_BufPointer = nullptr;
  ASSERT_EQ(Run(), SS_COMP);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_EQ(posted, 1) << "notified once";
}

TEST_F(SptiExecute, TheTraceNamesEveryCommandAsTheSgManagersDoes) {
  windows.answer = [](int, PassThroughBlock& block, std::uint8_t* data, DWORD&) {
    std::memset(data, 0x55, block.request.DataTransferLength);
    return true;
  };
  // The trace is cleared first, so this command's entry is the only one.
  manager->Front().ClearTrace();
  Prepare(0, 0, {0xF3, 0x0E, 0x10}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 4);
  ASSERT_EQ(Run(), SS_COMP);
  const auto trace = manager->Front().TraceEntries();
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].command, scsicmd::Command::ReadFlashSize);
  EXPECT_TRUE(trace[0].delayed) << "carried out on the worker";
  EXPECT_EQ(trace[0].dataInLength, 4u);
  const std::uint8_t expected[4] = {0x55, 0x55, 0x55, 0x55};
  // The digest is FNV-1a 64 over exactly the four delivered bytes.
  EXPECT_EQ(trace[0].dataInDigest, aspifront::Fnv1a64(expected, 4));
}

}  // namespace
}  // namespace aspispti::test
