// Commands through the SG manager with the kernel stood in for: the SG_IO
// request built from the ASPI request, the answer written back with the
// status last, the exclusive hold, the abort of a command the drive still
// holds, and a drive that comes back under another node.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "aspi/sg/manager.h"
#include "common/event_object.h"
#include "common/event_object_linux.h"
#include "exec_request.h"
#include "fake_calls.h"
#include "sysfs_fixture.h"

namespace aspisg {
namespace {

using test::FakeCalls;
using test::LoadStatus;
using test::SysfsFixture;

class SgExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.AddDevice({3, 0, 1, 0}, 5, "sg4");
    fixture.SetHostDriver(3, "virtio_scsi");
    Options options;
    options.sysfsRoot = fixture.Sys();
    options.devRoot = fixture.Dev();
    options.system = &calls;
    options.report = [this](const std::string& line) { messages.push_back(line); };
    manager = std::make_unique<Manager>(std::move(options));
    ASSERT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
  }

  void Prepare(std::initializer_list<std::uint8_t> cdb, std::uint8_t flags, std::uint32_t length) {
    test::PrepareExec(srb, 0, 1, cdb, flags, length, buffer.data());
  }
  // Sends and waits for the final status, as the program does.
  std::uint8_t Run() {
    const std::uint32_t returned = manager->Send(&srb);
    EXPECT_EQ(returned, SS_PENDING) << "every command of a real drive runs on the worker";
    return test::AwaitFinalStatus(srb);
  }

  SysfsFixture fixture;
  FakeCalls calls;
  std::vector<std::string> messages;
  std::unique_ptr<Manager> manager;
  SRB_ExecSCSICmd srb{};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536, 0xEE);
};

TEST_F(SgExecuteTest, DataInArrivesWithTheStatusLastAndTheNodeIsHeldExclusivelyOnce) {
  calls.answer = [](int, sg_io_hdr_t& header) {
    auto* data = static_cast<std::uint8_t*>(header.dxferp);
    const std::uint8_t head[] = {0x05, 0x80, 0x00, 0x02, 0x1F, 0, 0, 0};
    std::memcpy(data, head, sizeof head);
    std::memcpy(data + 8, "QEMU    QEMU DVD-ROM    2.5+", 28);
    header.resid = static_cast<int>(header.dxfer_len) - 36;
    return 0;
  };
  for (int i = 0; i < 2; ++i) {
    Prepare({0x12, 0, 0, 0, 96}, SRB_DIR_IN, 96);
    ASSERT_EQ(Run(), SS_COMP);
  }
  EXPECT_EQ(0, std::memcmp(buffer.data() + 8, "QEMU    ", 8));
  EXPECT_EQ(buffer[36], 0xEE) << "nothing beyond what the drive delivered";

  ASSERT_EQ(calls.opens.size(), 1u) << "opened once, then held";
  EXPECT_EQ(calls.opens[0].path, fixture.Dev() + "/sg4");
  EXPECT_EQ(calls.opens[0].flags & O_ACCMODE, O_RDWR);
  EXPECT_NE(calls.opens[0].flags & O_EXCL, 0);
  ASSERT_EQ(calls.calls.size(), 2u);
  const auto& io = calls.calls[0];
  EXPECT_EQ(io.descriptor, 100);
  EXPECT_EQ(io.interfaceId, 'S');
  EXPECT_EQ(io.direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(io.cmdLen, 12u);
  EXPECT_EQ(io.dxferLen, 96u);
  EXPECT_EQ(io.cdb[4], 96);

  const auto trace = manager->Front().TraceEntries();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back().command, aspifront::Command::Inquiry);
  EXPECT_EQ(trace.back().dataInLength, 36u);
  EXPECT_TRUE(trace.back().delayed);

  manager.reset();
  EXPECT_EQ(calls.closed, std::vector<int>{100}) << "released when the manager unloads";
}

TEST_F(SgExecuteTest, EachCommandGetsATimeOutThatFitsIt) {
  const struct {
    std::initializer_list<std::uint8_t> cdb;
    std::uint8_t flags;
    std::uint32_t length;
    unsigned timeoutMs;
    int direction;
  } cases[] = {
      {{0x00}, 0, 0, 30000, SG_DXFER_NONE},
      {{0x1B}, 0, 0, 120000, SG_DXFER_NONE},
      {{0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84, 30000, SG_DXFER_FROM_DEV},
      {{0xF3, 0x0F, 0x01, 0, 0, 0, 7, 0, 0x80}, SRB_DIR_OUT, 128, 60000, SG_DXFER_TO_DEV},
      {{0xF3, 0x0F, 0x82, 0, 0, 1, 0, 0, 0x80}, SRB_DIR_OUT, 32768, 60000, SG_DXFER_TO_DEV},
      {{0xF3, 0x0F, 0x80, 2, 0, 0, 0, 0, 0, 0x0D, 0xC0, 0x2D}, 0, 0, 600000, SG_DXFER_NONE},
      {{0xF3, 0x0F, 0x83}, 0, 0, 600000, SG_DXFER_NONE},
      {{0xF3, 0x0F, 0x99}, 0, 0, 60000, SG_DXFER_NONE},
  };
  for (const auto& c : cases) {
    Prepare(c.cdb, c.flags, c.length);
    EXPECT_EQ(Run(), SS_COMP);
    const auto& io = calls.calls.back();
    EXPECT_EQ(io.timeout, c.timeoutMs) << int(io.cdb[0]) << " " << int(io.cdb[2]);
    EXPECT_EQ(io.direction, c.direction) << int(io.cdb[2]);
    EXPECT_EQ(io.dxferLen, c.length);
  }
}

// A drive that answers GOOD with fewer bytes than the request allows, or
// takes fewer than sent: the kernel's residual count becomes the residual
// byte count in SRB_BufLen for a request that asks for it, and only the bytes
// that came reach the caller's buffer.
TEST_F(SgExecuteTest, TheKernelsResidualCountIsReportedInBothDirections) {
  std::vector<std::uint8_t> sent;
  calls.answer = [&sent](int, sg_io_hdr_t& header) {
    if (header.dxfer_direction == SG_DXFER_FROM_DEV) {
      std::memset(header.dxferp, 0x42, 100);  // 100 of the 128 bytes come
      header.resid = static_cast<int>(header.dxfer_len) - 100;
    } else {
      const auto* data = static_cast<const std::uint8_t*>(header.dxferp);
      sent.assign(data, data + header.dxfer_len);
      header.resid = 512;  // the drive took all but the last 512 bytes
    }
    return 0;
  };
  Prepare({0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 0x80}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 128);
  ASSERT_EQ(Run(), SS_COMP);
  EXPECT_EQ(std::uint32_t{srb.SRB_BufLen}, 28u);
  EXPECT_EQ(calls.calls.back().direction, SG_DXFER_FROM_DEV) << "the flag does not change the direction";
  EXPECT_EQ(buffer[99], 0x42);
  EXPECT_EQ(buffer[100], 0xEE) << "only the bytes that came are copied";

  for (std::size_t i = 0; i < 32768; ++i) buffer[i] = static_cast<std::uint8_t>(i * 3);
  Prepare({0xF3, 0x0F, 0x82, 0, 0, 1, 0, 0, 0x80}, SRB_DIR_OUT | SRB_ENABLE_RESIDUAL_COUNT, 32768);
  ASSERT_EQ(Run(), SS_COMP);
  EXPECT_EQ(std::uint32_t{srb.SRB_BufLen}, 512u);
  EXPECT_EQ(calls.calls.back().direction, SG_DXFER_TO_DEV);
  ASSERT_EQ(sent.size(), 32768u);
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), buffer.begin()));
  const auto trace = manager->Front().TraceEntries();
  EXPECT_EQ(trace.back().dataOutLength, 32768u);
  EXPECT_EQ(trace.back().dataOutTaken, 32256u);

  // Without the flag the request keeps its length, as ASPI managers always did.
  Prepare({0xF3, 0x0F, 0x82, 0, 0, 1, 0, 0, 0x80}, SRB_DIR_OUT, 32768);
  ASSERT_EQ(Run(), SS_COMP);
  EXPECT_EQ(std::uint32_t{srb.SRB_BufLen}, 32768u);
}

TEST_F(SgExecuteTest, CheckConditionFailsWithTheSenseCopied) {
  calls.answer = [](int, sg_io_hdr_t& header) {
    header.status = 0x02;
    header.driver_status = 0x08;
    const std::uint8_t sense[] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    std::memcpy(header.sbp, sense, sizeof sense);
    header.sb_len_wr = sizeof sense;
    header.resid = static_cast<int>(header.dxfer_len);
    return 0;
  };
  std::memset(srb.SenseArea, 0xAA, sizeof srb.SenseArea);
  Prepare({0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84);
  EXPECT_EQ(Run(), SS_ERR);
  EXPECT_EQ(srb.SRB_TargStat, STATUS_CHKCOND);
  EXPECT_EQ(srb.SenseArea[2], 0x05);
  EXPECT_EQ(srb.SenseArea[12], 0x20);
  EXPECT_EQ(srb.SenseArea[17], 0x00) << "18 bytes, zero-filled past what the drive sent";
  EXPECT_EQ(srb.SenseArea[18], 0xAA) << "not beyond the 18 asked for";
  EXPECT_EQ(buffer[0], 0xEE) << "no data from a failed command";
  // Asked for, the residual of a failed command is its whole length.
  Prepare({0xF3, 0x0E, 0x02}, SRB_DIR_IN | SRB_ENABLE_RESIDUAL_COUNT, 84);
  EXPECT_EQ(Run(), SS_ERR);
  EXPECT_EQ(std::uint32_t{srb.SRB_BufLen}, 84u);
}

TEST_F(SgExecuteTest, AnAbortWhileTheDriveHoldsTheCommandEndsItAndTheLateAnswerGoesNowhere) {
  calls.holding = true;
  calls.answer = [](int, sg_io_hdr_t& header) {
    std::memset(header.dxferp, 0x11, header.dxfer_len);
    header.resid = 0;
    return 0;
  };
  Prepare({0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x10}, SRB_DIR_IN, 16);
  ASSERT_EQ(manager->Send(&srb), SS_PENDING);
  ASSERT_TRUE(calls.WaitUntilHeld()) << "the command never reached the drive";
  EXPECT_EQ(LoadStatus(srb), SS_PENDING);

  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &srb;
  EXPECT_EQ(manager->Send(&abort), SS_COMP);
  EXPECT_EQ(LoadStatus(srb), SS_ABORTED);

  calls.Release();
  // The manager is stopped, so the worker has finished with the late answer.
  manager.reset();
  EXPECT_EQ(LoadStatus(srb), SS_ABORTED);
  EXPECT_EQ(buffer[0], 0xEE) << "the caller's buffer is not written after the abort";
}

TEST_F(SgExecuteTest, ADriveThatComesBackUnderAnotherNodeIsFoundAgainAfterEitherAnswerOfAGoneNode) {
  Prepare({0x00}, 0, 0);
  ASSERT_EQ(Run(), SS_COMP);
  // Programming restarts the drive: the held node answers that its device is
  // gone, and the device is back at the same address under another node. The
  // kernel says so with ENODEV (the device was removed under an open node) or
  // ENXIO (no device behind the node any more); both are looked up again.
  const struct {
    int error;
    const char* node;
  } cases[] = {{ENODEV, "sg9"}, {ENXIO, "sg10"}};
  int held = 100;
  for (const auto& c : cases) {
    fixture.SetNode({3, 0, 1, 0}, c.node);
    calls.answer = [held, error = c.error](int descriptor, sg_io_hdr_t&) { return descriptor == held ? -error : 0; };
    Prepare({0x12, 0, 0, 0, 36}, SRB_DIR_IN, 36);
    EXPECT_EQ(Run(), SS_COMP) << c.node;
    EXPECT_EQ(calls.opens.back().path, fixture.Dev() + "/" + c.node);
    ASSERT_FALSE(calls.closed.empty());
    EXPECT_EQ(calls.closed.back(), held) << c.node;
    EXPECT_EQ(calls.calls.back().descriptor, held + 1) << c.node;
    held += 1;
  }
  EXPECT_EQ(calls.opens.size(), 3u);
  EXPECT_TRUE(messages.empty());
}

TEST_F(SgExecuteTest, ADriveThatIsGoneFailsWithoutSuccessAndANodeInUseIsReported) {
  calls.answer = [](int, sg_io_hdr_t&) { return -ENODEV; };
  Prepare({0x00}, 0, 0);
  EXPECT_EQ(Run(), SS_NO_DEVICE);
  EXPECT_EQ(srb.SRB_HaStat, HASTAT_SEL_TO);

  // Released after the failed retry; now another program holds the node.
  calls.openError = EBUSY;
  Prepare({0x00}, 0, 0);
  EXPECT_EQ(Run(), SS_NO_DEVICE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find(fixture.Dev() + "/sg4"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("another program"), std::string::npos) << messages[0];
}

TEST_F(SgExecuteTest, RequestsSgIoCannotCarryNeverReachTheKernel) {
  Prepare({0x12}, SRB_DIR_IN | SRB_DIR_OUT, 36);
  EXPECT_EQ(manager->Send(&srb), SS_INVALID_SRB);
  Prepare({0xF3, 0x0F, 0x81}, SRB_DIR_IN, 65537);
  EXPECT_EQ(manager->Send(&srb), SS_INVALID_SRB);
  Prepare({0x00}, 0, 0);
  srb.SRB_Target = 2;
  EXPECT_EQ(manager->Send(&srb), SS_NO_DEVICE);
  srb.SRB_HaId = 1;
  EXPECT_EQ(manager->Send(&srb), SS_INVALID_HA);
  EXPECT_TRUE(calls.calls.empty());
  EXPECT_TRUE(calls.opens.empty());
}

// The event a request names is signalled once, after the worker has written
// the answer and the final status; while the drive holds the command it is
// not; an abort signals it once and the drive's late answer not again; a
// request refused for its notification fields never reaches the kernel and
// signals nothing.
TEST_F(SgExecuteTest, TheEventARequestNamesIsSignalledOnceAfterItsStatusIsFinal) {
  void* event = eventobject::Create();
  ASSERT_NE(event, nullptr);
  auto signals = [event] {
    std::uint64_t count = 0;
    return ::read(eventobject::DescriptorOf(event), &count, sizeof count) == sizeof count ? count : 0;
  };
  auto ready = [event](std::chrono::milliseconds within) {
    return eventobject::WaitFor(event, within, false) == eventobject::Wait::Signalled;
  };
  calls.answer = [](int, sg_io_hdr_t& header) {
    std::memset(header.dxferp, 0x11, header.dxfer_len);
    header.resid = 0;
    return 0;
  };
  const std::initializer_list<std::uint8_t> readMemory = {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x10};

  // Answered after a hold.
  calls.holding = true;
  Prepare(readMemory, SRB_DIR_IN | SRB_EVENT_NOTIFY, 16);
  srb.SRB_PostProc = event;
  ASSERT_EQ(manager->Send(&srb), SS_PENDING);
  ASSERT_TRUE(calls.WaitUntilHeld());
  EXPECT_FALSE(ready(std::chrono::milliseconds(0))) << "signalled while the drive holds the command";
  calls.Release();
  ASSERT_TRUE(ready(std::chrono::seconds(60)));
  EXPECT_EQ(LoadStatus(srb), SS_COMP);
  EXPECT_EQ(buffer[15], 0x11) << "signalled before the data was in";
  EXPECT_EQ(signals(), 1u);

  // Aborted while held.
  calls.held = 0;
  calls.holding = true;
  Prepare(readMemory, SRB_DIR_IN | SRB_EVENT_NOTIFY, 16);
  srb.SRB_PostProc = event;
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  ASSERT_EQ(manager->Send(&srb), SS_PENDING);
  ASSERT_TRUE(calls.WaitUntilHeld());
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_ToAbort = &srb;
  EXPECT_EQ(manager->Send(&abort), SS_COMP);
  EXPECT_EQ(LoadStatus(srb), SS_ABORTED);
  calls.Release();

  // Refused for its notification: both kinds at once.
  const std::size_t sent = calls.calls.size();
  Prepare(readMemory, SRB_DIR_IN | SRB_EVENT_NOTIFY | SRB_POSTING, 16);
  srb.SRB_PostProc = event;
  EXPECT_EQ(manager->Send(&srb), SS_INVALID_SRB);
  // The manager is stopped, so the worker has finished with the late answer.
  manager.reset();
  EXPECT_EQ(calls.calls.size(), sent) << "the refused request reached the kernel";
  EXPECT_EQ(signals(), 1u) << "the abort signals once, the late answer and the refusal not at all";
  EXPECT_EQ(buffer[0], 0xEE);
  eventobject::Close(event);
}

}  // namespace
}  // namespace aspisg
