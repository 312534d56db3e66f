// A drive that leaves the bus and comes back, as a USB drive does when it
// restarts after programming its flash: a new SCSI host number and a new sg
// node. Its ASPI address must follow it, answer as an empty address while it
// is away, never pass to another drive, and a command the drive may already
// have carried out must never reach it a second time.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "aspi/sg/manager.h"
#include "aspi/sg/sg_result.h"
#include "drives/discovery.h"
#include "exec_request.h"
#include "fake_calls.h"
#include "scsi/commands.h"
#include "scsi/drive_answer.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"
#include "sysfs_fixture.h"

namespace aspisg {
namespace {

using test::FakeCalls;
using test::SysfsFixture;
using test::UsbPort;

constexpr int kCd = 5;
constexpr int kOpenFlags = O_RDWR | O_EXCL | O_NONBLOCK;

// Standard INQUIRY data naming the node that answered ("ZOV     sg3"), so
// that a test sees which device a command reached; every other command
// completes whole.
int AnswerNamingTheNode(FakeCalls& calls, int descriptor, sg_io_hdr_t& header) {
  if (header.cmdp[0] == 0x12 && header.dxfer_len == 36) {
    auto* data = static_cast<std::uint8_t*>(header.dxferp);
    std::memset(data, ' ', 36);
    data[0] = 0x05;
    data[4] = 31;
    const std::string path = calls.PathOf(descriptor);
    const std::string node = path.substr(path.rfind('/') + 1);
    std::memcpy(data + 8, "ZOV     ", 8);
    std::memcpy(data + 16, node.data(), node.size());
  }
  return 0;
}

// One scene: a fixture tree, the stood-in kernel and a manager over them.
struct Scene {
  Scene() {
    calls.answer = [this](int descriptor, sg_io_hdr_t& header) {
      return AnswerNamingTheNode(calls, descriptor, header);
    };
  }
  ~Scene() { manager.reset(); }

  void Start() {
    Options options;
    options.sysfsRoot = fixture.Sys();
    options.devRoot = fixture.Dev();
    options.system = &calls;
    options.report = [this](const std::string& line) { messages.push_back(line); };
    manager = std::make_unique<Manager>(std::move(options));
    ASSERT_EQ(manager->SupportInfo() >> 8 & 0xFF, SS_COMP);
  }

  std::uint8_t Exec(std::uint8_t adapter, std::uint8_t target, std::initializer_list<std::uint8_t> cdb,
                    std::uint8_t flags = 0, std::uint32_t length = 0) {
    test::PrepareExec(srb, adapter, target, cdb, flags, length, buffer.data());
    if (manager->Send(&srb) != SS_PENDING) return test::LoadStatus(srb);
    return test::AwaitFinalStatus(srb);
  }
  std::uint8_t Inquiry(std::uint8_t adapter, std::uint8_t target = 0) {
    return Exec(adapter, target, {0x12, 0, 0, 0, 36}, SRB_DIR_IN, 36);
  }
  std::uint8_t TestUnitReady(std::uint8_t adapter, std::uint8_t target = 0) { return Exec(adapter, target, {0x00}); }
  SRB_GDEVBlock DevType(std::uint8_t adapter, std::uint8_t target = 0) {
    SRB_GDEVBlock device{};
    device.SRB_Cmd = SC_GET_DEV_TYPE;
    device.SRB_HaId = adapter;
    device.SRB_Target = target;
    manager->Send(&device);
    return device;
  }

  std::string Node(const std::string& name) const { return fixture.Dev() + "/" + name; }
  // The node the last SG_IO went to.
  std::string LastNode() {
    std::lock_guard lock(calls.mutex);
    return calls.calls.empty() ? std::string{} : calls.PathOf(calls.calls.back().descriptor);
  }
  std::size_t IoCount() {
    std::lock_guard lock(calls.mutex);
    return calls.calls.size();
  }
  // Whether anything opened the node or sent a command to it.
  bool Touched(const std::string& name) {
    std::lock_guard lock(calls.mutex);
    for (const auto& open : calls.opens)
      if (open.path == Node(name)) return true;
    for (const auto& io : calls.calls)
      if (calls.PathOf(io.descriptor) == Node(name)) return true;
    return false;
  }

  SysfsFixture fixture;
  FakeCalls calls;
  std::vector<std::string> messages;
  std::unique_ptr<Manager> manager;
  SRB_ExecSCSICmd srb{};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536, 0xEE);
};

const UsbPort kDriveA{"2-1", "0e8d", "1806", "ZOV000000001"};
const UsbPort kDriveB{"2-2", "0e8d", "1806", "ZOV000000002"};

TEST(SgReenumerationTest, AUsbDriveThatComesBackUnderANewHostAndNodeKeepsItsAddress) {
  Scene scene;
  scene.fixture.AddDevice({2, 0, 0, 0}, kCd, "sg0");           // adapter 0: a SATA drive
  scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", kDriveA);  // adapter 1
  scene.Start();
  ASSERT_EQ(scene.TestUnitReady(1), SS_COMP);
  EXPECT_EQ(scene.LastNode(), scene.Node("sg2"));

  // Each return as the kernel may make it: a new host and node while the old
  // ones are still held, then the first numbers again once they were freed.
  const struct {
    ScsiAddress address;
    const char* node;
  } returns[] = {{{7, 0, 0, 0}, "sg3"}, {{6, 0, 0, 0}, "sg2"}, {{9, 0, 0, 0}, "sg5"}};
  ScsiAddress at{6, 0, 0, 0};
  std::string node = "sg2";
  for (const auto& back : returns) {
    SCOPED_TRACE(AddressText(back.address));
    // Programming restarts the drive: it leaves the bus.
    scene.calls.Detach(scene.Node(node));
    scene.fixture.UnplugUsb(kDriveA.port, at, node);
    // The post-download wait polls its address: a device that is not there.
    for (int poll = 0; poll < 2; ++poll) {
      EXPECT_EQ(scene.TestUnitReady(1), SS_NO_DEVICE);
      EXPECT_EQ(scene.srb.SRB_HaStat, HASTAT_SEL_TO);
      EXPECT_EQ(scene.Inquiry(1), SS_NO_DEVICE);
      EXPECT_EQ(scene.srb.SRB_HaStat, HASTAT_SEL_TO);
      EXPECT_EQ(scene.DevType(1).SRB_Status, SS_NO_DEVICE);
    }
    // Listed again before udev has made its node: still not there.
    scene.fixture.AddUsbDevice(back.address, kCd, back.node, kDriveA);
    scene.fixture.RemoveNode(back.node);
    EXPECT_EQ(scene.Inquiry(1), SS_NO_DEVICE);
    // The node is made: the same address reaches it, opened as before.
    scene.fixture.SetNode(back.address, back.node);
    const std::size_t opened = scene.calls.opens.size();
    ASSERT_EQ(scene.Inquiry(1), SS_COMP);
    EXPECT_EQ(scene.LastNode(), scene.Node(back.node));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scene.buffer.data() + 8), 12),
              "ZOV     " + std::string(back.node) + " ");
    ASSERT_GT(scene.calls.opens.size(), opened);
    EXPECT_EQ(scene.calls.opens.back().path, scene.Node(back.node));
    EXPECT_EQ(scene.calls.opens.back().flags, kOpenFlags);
    const SRB_GDEVBlock device = scene.DevType(1);
    EXPECT_EQ(device.SRB_Status, SS_COMP);
    EXPECT_EQ(device.SRB_DeviceType, kCd);
    EXPECT_EQ(scene.TestUnitReady(1), SS_COMP);
    EXPECT_EQ(scene.LastNode(), scene.Node(back.node)) << "held: no second open";
    at = back.address;
    node = back.node;
  }
  // The drive that never left was not disturbed.
  EXPECT_EQ(scene.Inquiry(0), SS_COMP);
  EXPECT_EQ(scene.LastNode(), scene.Node("sg0"));
  EXPECT_EQ(scene.calls.paths.size(), 5u) << "opened: the SATA drive once, the USB drive once per return";
  scene.manager.reset();
  // Every descriptor closed once: the three left behind and the two held.
  std::vector<int> opened;
  for (const auto& [descriptor, path] : scene.calls.paths) opened.push_back(descriptor);
  std::vector<int> closed = scene.calls.closed;
  std::sort(closed.begin(), closed.end());
  EXPECT_EQ(closed, opened);
  EXPECT_TRUE(scene.messages.empty());
}

TEST(SgReenumerationTest, NoAddressPassesToADriveThatIsNotTheOneThatLeft) {
  const struct {
    const char* name;
    UsbPort left;
    // What appears after the drive left; usb false: a SATA drive.
    bool usb;
    UsbPort arrives;
    ScsiAddress address;
  } cases[] = {
      {"a different drive at the same port", kDriveA, true, {"2-1", "0e8d", "1806", "ZOV000000077"}, {7, 0, 0, 0}},
      {"a drive without serial, another product at the same port", {"2-1", "152d", "2339", ""}, true,
       {"2-1", "152d", "0578", ""}, {7, 0, 0, 0}},
      {"a drive without serial, another maker at the same port", {"2-1", "152d", "2339", ""}, true,
       {"2-1", "174c", "2339", ""}, {7, 0, 0, 0}},
      {"a drive whose serial came and went", kDriveA, true, {"2-1", "0e8d", "1806", ""}, {7, 0, 0, 0}},
      {"the same kind of drive at another port", kDriveA, true, {"2-3", "0e8d", "1806", "ZOV000000001"},
       {7, 0, 0, 0}},
      {"another drive under the host number it had", kDriveA, true, kDriveB, {6, 0, 0, 0}},
      {"a SATA drive under the host number it had", kDriveA, false, {}, {6, 0, 0, 0}},
      {"a drive at another target of a new host at its port", kDriveA, true, kDriveA, {7, 0, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", c.left);
    scene.Start();
    ASSERT_EQ(scene.TestUnitReady(0), SS_COMP);
    scene.calls.Detach(scene.Node("sg2"));
    scene.fixture.UnplugUsb(c.left.port, {6, 0, 0, 0}, "sg2");

    if (c.usb)
      scene.fixture.AddUsbDevice(c.address, kCd, "sg4", c.arrives);
    else
      scene.fixture.AddDevice(c.address, kCd, "sg4");
    EXPECT_EQ(scene.Inquiry(0), SS_NO_DEVICE);
    EXPECT_EQ(scene.TestUnitReady(0), SS_NO_DEVICE);
    EXPECT_EQ(scene.Exec(0, 0, {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x10}, SRB_DIR_OUT, 16), SS_NO_DEVICE);
    EXPECT_EQ(scene.DevType(0).SRB_Status, SS_NO_DEVICE);
    EXPECT_FALSE(scene.Touched("sg4")) << "the other drive was opened or sent a command";

    // The drive itself comes back beside it: the address finds it, and still
    // not the other one.
    if (c.usb && c.arrives.port == c.left.port) scene.fixture.UnplugUsb(c.arrives.port, c.address, "sg4");
    scene.fixture.AddUsbDevice({8, 0, 0, 0}, kCd, "sg6", c.left);
    ASSERT_EQ(scene.Inquiry(0), SS_COMP);
    EXPECT_EQ(scene.LastNode(), scene.Node("sg6"));
    EXPECT_FALSE(scene.Touched("sg4"));
    EXPECT_TRUE(scene.messages.empty());
  }
}

TEST(SgReenumerationTest, TwoDrivesThatComeBackUnderEachOthersHostAndNodeKeepTheirOwnAddresses) {
  Scene scene;
  scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", kDriveA);  // adapter 0
  scene.fixture.AddUsbDevice({8, 0, 0, 0}, kCd, "sg3", kDriveB);  // adapter 1
  scene.Start();
  ASSERT_EQ(scene.Inquiry(0), SS_COMP);
  ASSERT_EQ(scene.Inquiry(1), SS_COMP);

  // Both restart; B comes back first and gets the host and node that A had.
  scene.calls.Detach(scene.Node("sg2"));
  scene.calls.Detach(scene.Node("sg3"));
  scene.fixture.UnplugUsb(kDriveA.port, {6, 0, 0, 0}, "sg2");
  scene.fixture.UnplugUsb(kDriveB.port, {8, 0, 0, 0}, "sg3");
  scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", kDriveB);
  EXPECT_EQ(scene.Inquiry(0), SS_NO_DEVICE) << "A is still away; B is not A";
  ASSERT_EQ(scene.Inquiry(1), SS_COMP);
  EXPECT_EQ(scene.LastNode(), scene.Node("sg2"));

  scene.fixture.AddUsbDevice({8, 0, 0, 0}, kCd, "sg3", kDriveA);
  ASSERT_EQ(scene.Inquiry(0), SS_COMP);
  EXPECT_EQ(scene.LastNode(), scene.Node("sg3"));
  ASSERT_EQ(scene.Inquiry(1), SS_COMP);
  EXPECT_EQ(scene.LastNode(), scene.Node("sg2"));
  EXPECT_TRUE(scene.messages.empty());
}

// The commands of the program and whether the manager may send them twice:
// only those it knows to read.
struct CommandCase {
  const char* name;
  std::initializer_list<std::uint8_t> cdb;
  std::uint8_t flags;
  std::uint32_t length;
  bool read;
};

const CommandCase kCommands[] = {
    {"INQUIRY", {0x12, 0, 0, 0, 36}, SRB_DIR_IN, 36, true},
    {"TEST UNIT READY", {0x00}, 0, 0, true},
    {"READ FLASH SIZE", {0xF3, 0x0E, 0x10}, SRB_DIR_IN, 4, true},
    {"READ IDENTIFICATION", {0xF3, 0x0E, 0x02}, SRB_DIR_IN, 84, true},
    {"READ DRIVE INFO", {0xF3, 0x0F, 0x00, 0, 0, 0, 0, 0, 0x32}, SRB_DIR_IN, 50, true},
    {"READ SETTINGS PAGE", {0xF3, 0x0F, 0x02, 0, 0, 0, 7, 0, 0x80}, SRB_DIR_IN, 128, true},
    {"READ MEMORY", {0xF3, 0x0F, 0x81, 0, 0, 1, 0, 0, 0x80}, SRB_DIR_IN, 32768, true},
    {"WRITE SETTINGS PAGE", {0xF3, 0x0F, 0x01, 0, 0, 0, 7, 0, 0x80}, SRB_DIR_OUT, 128, false},
    {"WRITE MEMORY", {0xF3, 0x0F, 0x82, 0, 0, 1, 0, 0, 0x80}, SRB_DIR_OUT, 32768, false},
    {"PROGRAM FLASH", {0xF3, 0x0F, 0x80, 2, 0, 0, 0, 0, 0, 0x0D, 0xC0, 0x2D}, 0, 0, false},
    {"FINISH DOWNLOAD", {0xF3, 0x0F, 0x83}, 0, 0, false},
    {"START STOP UNIT", {0x1B}, 0, 0, false},
    {"PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 1}, 0, 0, false},
    {"an unknown vendor-unique command", {0xF3, 0x0F, 0x99}, 0, 0, false},
    {"a standard command the manager does not know", {0x25}, SRB_DIR_IN, 8, false},
};

TEST(SgReenumerationTest, ACommandTheDeviceLeftDuringIsSentAgainOnlyWhenItReads) {
  // How the kernel tells that the device behind a held node left: the ioctl
  // fails (ENODEV on a removed device, ENXIO when no device is behind the
  // node; older kernels said ENODEV even after the command had reached the
  // drive), or the command ends with DID_NO_CONNECT.
  const struct {
    const char* name;
    int error;
    std::uint16_t hostStatus;
  } departures[] = {{"ENODEV", ENODEV, 0}, {"ENXIO", ENXIO, 0}, {"DID_NO_CONNECT", 0, kDidNoConnect}};
  // Where the drive is by then: at the same address under another node (a
  // SATA drive), or under a new host (a USB drive).
  for (const bool usb : {false, true}) {
    for (const auto& departure : departures) {
      for (const CommandCase& command : kCommands) {
        SCOPED_TRACE(std::string(usb ? "USB, " : "SATA, ") + departure.name + ", " + command.name);
        Scene scene;
        if (usb)
          scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", kDriveA);
        else
          scene.fixture.AddDevice({6, 0, 0, 0}, kCd, "sg2");
        scene.Start();
        ASSERT_EQ(scene.TestUnitReady(0), SS_COMP);
        scene.calls.Detach(scene.Node("sg2"), departure.error, departure.hostStatus);
        if (usb) {
          scene.fixture.UnplugUsb(kDriveA.port, {6, 0, 0, 0}, "sg2");
          scene.fixture.AddUsbDevice({7, 0, 0, 0}, kCd, "sg3", kDriveA);
        } else {
          scene.fixture.SetNode({6, 0, 0, 0}, "sg3");
        }

        const std::size_t before = scene.IoCount();
        const std::uint8_t status = scene.Exec(0, 0, command.cdb, command.flags, command.length);
        if (command.read) {
          EXPECT_EQ(status, SS_COMP);
          EXPECT_EQ(scene.IoCount(), before + 2) << "sent once more, to where the drive is now";
          EXPECT_EQ(scene.LastNode(), scene.Node("sg3"));
        } else {
          EXPECT_EQ(status, SS_NO_DEVICE);
          EXPECT_EQ(scene.srb.SRB_HaStat, HASTAT_SEL_TO);
          EXPECT_EQ(scene.IoCount(), before + 1) << "a command that may have reached the drive went again";
          // The next command finds the drive: only the command in doubt was
          // not sent again.
          ASSERT_EQ(scene.TestUnitReady(0), SS_COMP);
          EXPECT_EQ(scene.LastNode(), scene.Node("sg3"));
        }
        EXPECT_TRUE(scene.messages.empty());
      }
    }
  }
}

TEST(SgReenumerationTest, ADriveThatComesBackToANodeAnotherProgramHoldsIsReportedOnceAndDoesNotAnswer) {
  Scene scene;
  scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", kDriveA);
  scene.Start();
  ASSERT_EQ(scene.TestUnitReady(0), SS_COMP);
  scene.calls.Detach(scene.Node("sg2"));
  scene.fixture.UnplugUsb(kDriveA.port, {6, 0, 0, 0}, "sg2");
  scene.fixture.AddUsbDevice({7, 0, 0, 0}, kCd, "sg3", kDriveA);
  // Someone opened the new node first.
  scene.calls.openErrors[scene.Node("sg3")] = EBUSY;

  for (int poll = 0; poll < 3; ++poll) {
    EXPECT_EQ(scene.Inquiry(0), SS_NO_DEVICE);
    EXPECT_EQ(scene.srb.SRB_HaStat, HASTAT_SEL_TO);
    EXPECT_EQ(scene.DevType(0).SRB_Status, SS_NO_DEVICE);
  }
  ASSERT_EQ(scene.messages.size(), 1u) << "one line, as for the first open";
  EXPECT_EQ(scene.messages[0], "wnaspi32.dll (Burnkit SG manager): cannot open " + scene.Node("sg3") +
                                   " (drive 7:0:0:0) for reading and writing: Device or resource busy; another "
                                   "program holds the drive; close it and start again");
  EXPECT_EQ(scene.IoCount(), 2u) << "nothing is sent while the drive cannot be held";

  // Once the other program lets go, the drive answers again, held by us.
  scene.calls.openErrors.clear();
  ASSERT_EQ(scene.Inquiry(0), SS_COMP);
  EXPECT_EQ(scene.LastNode(), scene.Node("sg3"));
  EXPECT_EQ(scene.calls.opens.back().flags, kOpenFlags);
  EXPECT_EQ(scene.messages.size(), 1u);
}

// The program itself on top of the manager: discovery fills DriveTable, and
// the commands of its post-download wait go to the drive's address.
Manager* current = nullptr;
std::uint32_t Send(void* srb) { return current->Send(srb); }

TEST(SgReenumerationTest, TheProgramsPollsFailAsNoDeviceWhileTheDriveIsAwayAndReachItOnceBack) {
  Scene scene;
  scene.fixture.AddDevice({2, 0, 0, 0}, kCd, "sg0");
  scene.fixture.AddUsbDevice({6, 0, 0, 0}, kCd, "sg2", kDriveA);
  scene.Start();
  current = scene.manager.get();
  burnkit::ResetRequestState();
  burnkit::DriveTable = {};
  burnkit::SendASPI32Command = &Send;
  const auto count = static_cast<std::uint8_t>(scene.manager->SupportInfo());
  ASSERT_TRUE(burnkit::InquireHostAdapters(count));
  ASSERT_TRUE(burnkit::ScanDevices(count));
  ASSERT_EQ(burnkit::DriveTable.Count, 2);
  EXPECT_EQ(burnkit::DriveTable.Address[1], 0x0100u);
  burnkit::DriveTable.Current = 1;
  EXPECT_TRUE(burnkit::TestUnitReady());

  scene.calls.Detach(scene.Node("sg2"));
  scene.fixture.UnplugUsb(kDriveA.port, {6, 0, 0, 0}, "sg2");
  // Silence, not an answer of the drive's: the wait goes on to its retries.
  EXPECT_FALSE(burnkit::TestUnitReady());
  EXPECT_EQ(burnkit::LastRequestStatus(), SS_NO_DEVICE);
  EXPECT_FALSE(burnkit::LastDriveAnswer().Answered);
  EXPECT_FALSE(burnkit::Inquiry(burnkit::kInquiryAllocationLength));
  EXPECT_EQ(burnkit::LastRequestStatus(), SS_NO_DEVICE);
  EXPECT_FALSE(burnkit::LastDriveAnswer().Answered);

  scene.fixture.AddUsbDevice({7, 0, 0, 0}, kCd, "sg3", kDriveA);
  ASSERT_TRUE(burnkit::Inquiry(burnkit::kInquiryAllocationLength));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(burnkit::TransferBuffer + 8), 11), "ZOV     sg3");
  EXPECT_EQ(burnkit::DriveTable.Address[1], 0x0100u) << "the program's table is as discovery left it";

  burnkit::SendASPI32Command = nullptr;
  burnkit::DriveTable = {};
  burnkit::ResetRequestState();
  current = nullptr;
}

}  // namespace
}  // namespace aspisg
