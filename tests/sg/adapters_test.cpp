// The SG manager's view of the SCSI hosts: adapters, target counts, device
// types, nodes that are missing or cannot be opened, and the program's own
// discovery on top of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "aspi/sg/manager.h"
#include "drives/discovery.h"
#include "scsi/drive_table.h"
#include "sysfs_fixture.h"

namespace aspisg {
namespace {

using test::SysfsFixture;

constexpr int kDisk = 0;
constexpr int kCd = 5;
constexpr int kEnclosure = 13;

class SgAdaptersTest : public ::testing::Test {
 protected:
  std::unique_ptr<Manager> Start() {
    Options options;
    options.sysfsRoot = fixture.Sys();
    options.devRoot = fixture.Dev();
    options.report = [this](const std::string& line) { messages.push_back(line); };
    return std::make_unique<Manager>(std::move(options));
  }

  static SRB_HAInquiry HaInquiry(Manager& manager, std::uint8_t adapter) {
    SRB_HAInquiry srb{};
    srb.SRB_Cmd = SC_HA_INQUIRY;
    srb.SRB_HaId = adapter;
    manager.Send(&srb);
    return srb;
  }
  static SRB_GDEVBlock DevType(Manager& manager, std::uint8_t adapter, std::uint8_t target, std::uint8_t lun = 0) {
    SRB_GDEVBlock srb{};
    srb.SRB_Cmd = SC_GET_DEV_TYPE;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Lun = lun;
    manager.Send(&srb);
    return srb;
  }

  SysfsFixture fixture;
  std::vector<std::string> messages;
};

TEST_F(SgAdaptersTest, HostsAndChannelsBecomeAdaptersInNumericOrderWithSparseNumbers) {
  // Host numbers with gaps, a host with two channels, and host 10 sorting
  // after host 2 (numbers, not text).
  fixture.AddDevice({10, 0, 0, 0}, kCd, "sg5");
  fixture.AddDevice({2, 1, 3, 0}, kCd, "sg2");
  fixture.AddDevice({2, 0, 0, 0}, kDisk, "sg0");
  fixture.AddDevice({2, 0, 1, 0}, kCd, "sg1");
  fixture.AddDevice({7, 0, 0, 0}, kEnclosure, "sg4");
  fixture.SetHostDriver(2, "ahci");
  auto manager = Start();

  EXPECT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 4u);
  const auto adapters = manager->Adapters();
  ASSERT_EQ(adapters.size(), 4u);
  const unsigned expected[][2] = {{2, 0}, {2, 1}, {7, 0}, {10, 0}};
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    EXPECT_EQ(adapters[i].host, expected[i][0]) << i;
    EXPECT_EQ(adapters[i].channel, expected[i][1]) << i;
  }

  const SRB_HAInquiry first = HaInquiry(*manager, 0);
  EXPECT_EQ(first.SRB_Status, SS_COMP);
  EXPECT_EQ(first.HA_Count, 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.HA_Identifier), 16), "ahci h2c0       ");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first.HA_ManagerId), 16), "ASPI for WIN32  ");
  // Every adapter reports a count that covers the highest target id anywhere
  // (3, on host 2 channel 1): the program scans all adapters that far.
  for (std::uint8_t adapter = 0; adapter < 4; ++adapter) EXPECT_EQ(HaInquiry(*manager, adapter).HA_Unique[3], 4) << int(adapter);
  // And each says that the manager reports the residual byte count.
  for (std::uint8_t adapter = 0; adapter < 4; ++adapter)
    EXPECT_EQ(HaInquiry(*manager, adapter).HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS], HA_RESIDUAL_COUNT_SUPPORTED);
  EXPECT_EQ(HaInquiry(*manager, 4).SRB_Status, SS_INVALID_HA);

  EXPECT_EQ(DevType(*manager, 0, 0).SRB_DeviceType, kDisk);
  EXPECT_EQ(DevType(*manager, 0, 1).SRB_DeviceType, kCd);
  EXPECT_EQ(DevType(*manager, 1, 3).SRB_DeviceType, kCd);
  EXPECT_EQ(DevType(*manager, 2, 0).SRB_DeviceType, kEnclosure);
  EXPECT_EQ(DevType(*manager, 3, 0).SRB_Status, SS_COMP);
  EXPECT_EQ(DevType(*manager, 1, 0).SRB_Status, SS_NO_DEVICE) << "channel 1 has no target 0";
  EXPECT_EQ(DevType(*manager, 0, 1, 1).SRB_Status, SS_NO_DEVICE) << "no LUN 1";
  EXPECT_EQ(DevType(*manager, 9, 0).SRB_Status, SS_INVALID_HA);
  EXPECT_TRUE(messages.empty());
}

TEST_F(SgAdaptersTest, NoScsiDeviceAtAllOffersNoAdapter) {
  auto manager = Start();
  EXPECT_EQ(manager->SupportInfo(), std::uint32_t{SS_NO_ASPI} << 8);
  EXPECT_EQ(HaInquiry(*manager, 0).SRB_Status, SS_INVALID_HA);
}

TEST_F(SgAdaptersTest, ADriveWithoutSgNodeOrWithANodeThatWillNotOpenDoesNotAnswerAndIsReportedOnce) {
  fixture.AddDevice({0, 0, 0, 0}, kCd, "sg0");
  fixture.AddDevice({0, 0, 1, 0}, kCd, "");     // sg driver not bound
  fixture.AddDevice({0, 0, 2, 0}, kCd, "sg2");  // cannot be opened for writing
  fixture.MakeNodeUnopenable("sg2");
  fixture.AddDevice({0, 0, 3, 0}, kCd, "sg3");  // udev has not made the node yet
  fixture.RemoveNode("sg3");
  fixture.AddDevice({0, 0, 4, 0}, kCd, "sg4");  // listed at the scan, gone since
  auto manager = Start();
  ASSERT_EQ(manager->SupportInfo() & 0xFFu, 1u);
  fixture.RemoveDevice({0, 0, 4, 0});

  EXPECT_EQ(DevType(*manager, 0, 0).SRB_Status, SS_COMP);
  for (int pass = 0; pass < 2; ++pass) {
    for (std::uint8_t target = 1; target <= 4; ++target)
      EXPECT_EQ(DevType(*manager, 0, target).SRB_Status, SS_NO_DEVICE) << int(target);
  }
  // Nodes coming or going are not the user's concern: no line for them.
  ASSERT_EQ(messages.size(), 2u) << "one line per node, not per request";
  EXPECT_NE(messages[0].find("0:0:1:0"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("no SCSI generic node"), std::string::npos) << messages[0];
  EXPECT_NE(messages[1].find(fixture.Dev() + "/sg2"), std::string::npos) << messages[1];
  EXPECT_NE(messages[1].find("cannot open"), std::string::npos) << messages[1];
  for (const auto& line : messages) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("wnaspi32.dll (Burnkit SG manager): ", 0), 0u) << line;
  }
}

// The program's own discovery on top of the manager, as it runs against the
// module: through a plain entry point.
Manager* current = nullptr;
std::uint32_t Send(void* srb) { return current->Send(srb); }

TEST_F(SgAdaptersTest, TheProgramFindsTheFirstEightCdDrivesInAdapterOrderAndSkipsTheOthers) {
  // Ten CD/DVD drives over two hosts, with a disk, an enclosure and an
  // unusable drive in between.
  fixture.AddDevice({1, 0, 0, 0}, kDisk, "sg0");
  fixture.AddDevice({1, 0, 1, 0}, kCd, "sg1");
  fixture.AddDevice({1, 0, 2, 0}, kCd, "");
  for (unsigned t = 0; t < 6; ++t) fixture.AddDevice({4, 0, t, 0}, kCd, "sg1" + std::to_string(t));
  fixture.AddDevice({4, 0, 6, 0}, kEnclosure, "sg16");
  for (unsigned t = 7; t < 10; ++t) fixture.AddDevice({4, 0, t, 0}, kCd, "sg1" + std::to_string(t));
  auto manager = Start();
  current = manager.get();

  burnkit::DriveTable = {};
  burnkit::SendASPI32Command = &Send;
  const std::uint32_t info = manager->SupportInfo();
  ASSERT_EQ(info >> 8 & 0xFF, SS_COMP);
  const auto count = static_cast<std::uint8_t>(info);
  ASSERT_TRUE(burnkit::InquireHostAdapters(count));
  EXPECT_EQ(burnkit::MaxTargets, 10);
  ASSERT_TRUE(burnkit::ScanDevices(count));
  ASSERT_EQ(burnkit::DriveTable.Count, 8);
  const std::uint32_t expected[] = {0x0001, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104, 0x0105, 0x0107};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(burnkit::DriveTable.Address[i], expected[i]) << i;
  burnkit::SendASPI32Command = nullptr;
  burnkit::DriveTable = {};
  current = nullptr;
}

}  // namespace
}  // namespace aspisg
