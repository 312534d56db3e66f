// Which drives the pass-through manager finds, and at which ASPI address:
// the letters c to y that Windows calls CD/DVD drives, the CdRom paths of
// drives without a letter, each device once, and host adapters from
// IOCTL_SCSI_GET_ADDRESS where it answers.
#include <gtest/gtest.h>

#include <algorithm>

#include "manager_client.h"

namespace aspispti::test {
namespace {

using Enumeration = SptiFixture;

std::vector<std::string> PathsOf(const std::vector<SptiDrive>& drives) {
  std::vector<std::string> paths;
  for (const auto& drive : drives) paths.push_back(drive.path);
  return paths;
}

TEST_F(Enumeration, LettersInOrderWithGapsOnlyCdDrivesAndEachDeviceOnce) {
  // a: and b: are never tried, nor z:. d: and f: are CD/DVD drives with a
  // gap (e: a disk) between them; g: is a CD letter whose device says it is
  // no CD/DVD drive (a virtual drive answering INQUIRY with another type);
  // CdRom0 is d: again, CdRom1 a drive without a letter, CdRom3 after a gap.
  windows.SetLetter('a', DRIVE_REMOVABLE);
  windows.SetLetter('c', DRIVE_FIXED);
  windows.SetLetter('d', DRIVE_CDROM);
  windows.SetLetter('e', DRIVE_FIXED);
  windows.SetLetter('f', DRIVE_CDROM);
  windows.SetLetter('g', DRIVE_CDROM);
  windows.SetLetter('z', DRIVE_CDROM);
  FakeDevice d;
  d.number = 0;
  FakeDevice f;
  f.number = 1;
  f.product = "DVD-RW DRU-820A ";
  FakeDevice g;
  g.number = 2;
  g.type = 0x00;
  FakeDevice loose;
  loose.number = 3;
  loose.product = "CD-RW CRX-1     ";
  FakeDevice late;
  late.number = 5;
  const int dIndex = windows.AddDevice(d);
  windows.Bind("\\\\.\\d:", dIndex);
  windows.Bind("\\\\.\\CdRom0", dIndex);
  windows.Bind("\\\\.\\f:", windows.AddDevice(f));
  windows.Bind("\\\\.\\g:", windows.AddDevice(g));
  windows.Bind("\\\\.\\c:", windows.AddDevice(FakeDevice{}));  // a fixed disk's letter: never opened
  windows.Bind("\\\\.\\CdRom1", windows.AddDevice(loose));
  windows.Bind("\\\\.\\CdRom3", windows.AddDevice(late));
  windows.Bind("\\\\.\\z:", windows.AddDevice(FakeDevice{}));
  Start();

  ASSERT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u) << "one adapter: no drive answers an address";
  const auto drives = manager->Drives();
  EXPECT_EQ(PathsOf(drives),
            (std::vector<std::string>{"\\\\.\\d:", "\\\\.\\f:", "\\\\.\\CdRom1", "\\\\.\\CdRom3"}));
  for (std::size_t i = 0; i < drives.size(); ++i) {
    EXPECT_EQ(drives[i].adapter, 0);
    EXPECT_EQ(drives[i].target, i) << "targets in the order found";
    EXPECT_EQ(drives[i].lun, 0);
  }
  const auto opened = windows.OpenedForCommands();
  for (const char* never : {"\\\\.\\c:", "\\\\.\\z:", "\\\\.\\CdRom0"})
    EXPECT_EQ(std::count(opened.begin(), opened.end(), never), 0) << never << " is opened for commands";
  for (const auto& root : windows.typeQueries)
    EXPECT_TRUE(root[0] >= 'c' && root[0] <= 'y' && root.substr(1) == ":\\") << root;
  // The device that is no CD/DVD drive is let go again.
  EXPECT_EQ(std::count(windows.closes.begin(), windows.closes.end(), "\\\\.\\g:"), 2);
  EXPECT_TRUE(messages.empty());

  std::uint8_t type = 0;
  EXPECT_EQ(DeviceType(0, 2, &type), SS_COMP);
  EXPECT_EQ(type, DTYPE_CDROM);
  EXPECT_EQ(DeviceType(0, 4), SS_NO_DEVICE);
  EXPECT_EQ(DeviceType(1, 0), SS_INVALID_HA);
}

TEST_F(Enumeration, AddressesFromGetAddressMakeAdaptersAndTheRestShareOneMore) {
  // Two ports; port 2 with two paths; one drive that answers no address;
  // the adapter numbers follow the (port, path) order, not the letters'.
  struct Case {
    char letter;
    std::optional<SCSI_ADDRESS> address;
    std::uint8_t adapter, target, lun;
  };
  const std::vector<Case> cases = {
      {'d', Address(2, 1, 0), 2, 0, 0},
      {'e', Address(2, 0, 3, 1), 1, 3, 1},
      {'f', std::nullopt, 3, 0, 0},
      {'g', Address(0, 0, 1), 0, 1, 0},
  };
  DWORD number = 0;
  for (const Case& c : cases) {
    windows.SetLetter(c.letter, DRIVE_CDROM);
    FakeDevice device;
    device.number = number++;
    device.address = c.address;
    device.product = std::string("DRIVE ") + c.letter + "         ";
    windows.Bind(std::string("\\\\.\\") + c.letter + ":", windows.AddDevice(device));
  }
  Start();
  ASSERT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 4u);
  const auto adapters = manager->Adapters();
  ASSERT_EQ(adapters.size(), 4u);
  EXPECT_EQ(adapters[0], (SptiAdapter{true, 0, 0}));
  EXPECT_EQ(adapters[1], (SptiAdapter{true, 2, 0}));
  EXPECT_EQ(adapters[2], (SptiAdapter{true, 2, 1}));
  EXPECT_EQ(adapters[3], (SptiAdapter{false, 0, 0}));
  const auto drives = manager->Drives();
  ASSERT_EQ(drives.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].letter);
    EXPECT_EQ(drives[i].adapter, cases[i].adapter);
    EXPECT_EQ(drives[i].target, cases[i].target);
    EXPECT_EQ(drives[i].lun, cases[i].lun);
  }
  // Every adapter says how far to scan: past the highest target anywhere.
  for (std::uint8_t adapter = 0; adapter < 4; ++adapter) {
    SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = SC_HA_INQUIRY;
    inquiry.SRB_HaId = adapter;
    ASSERT_EQ(manager->Send(&inquiry), SS_COMP);
    EXPECT_EQ(inquiry.HA_Unique[3], 4) << "adapter " << int(adapter);
    EXPECT_NE(inquiry.HA_Unique[2] & 0x02, 0) << "the residual count is reported";
  }
}

TEST_F(Enumeration, WithoutDeviceNumbersACdRomPathOfALetteredDriveIsNotListedTwice) {
  // Wine answers neither IOCTL_STORAGE_GET_DEVICE_NUMBER nor (on sg nodes)
  // IOCTL_SCSI_GET_ADDRESS: the identity tells that CdRom0 is d: again,
  // while a CdRom path of another drive is listed.
  windows.SetLetter('d', DRIVE_CDROM);
  const int d = windows.AddDevice(FakeDevice{});
  FakeDevice other;
  other.product = "OTHER DRIVE     ";
  windows.Bind("\\\\.\\d:", d);
  windows.Bind("\\\\.\\CdRom0", d);
  windows.Bind("\\\\.\\CdRom1", windows.AddDevice(other));
  Start();
  EXPECT_EQ(PathsOf(manager->Drives()), (std::vector<std::string>{"\\\\.\\d:", "\\\\.\\CdRom1"}));
}

TEST_F(Enumeration, DeviceNumbersThatDoNotTellDevicesApartMergeNoDrives) {
  // Wine answers IOCTL_STORAGE_GET_DEVICE_NUMBER with one value for every
  // device (seen: disk type 7, number 1, for two different nodes); a CD/DVD
  // type with one number for two letters is no better. Letters are distinct
  // volumes: each is a drive of its own, whatever the numbers say.
  for (const DEVICE_TYPE type : {DEVICE_TYPE{FILE_DEVICE_DISK}, DEVICE_TYPE{FILE_DEVICE_CD_ROM}}) {
    SCOPED_TRACE(type);
    manager.reset();
    windows.paths.clear();
    windows.letterTypes.clear();
    windows.SetLetter('d', DRIVE_CDROM);
    windows.SetLetter('e', DRIVE_CDROM);
    FakeDevice first;
    first.number = 1;
    first.numberType = type;
    FakeDevice second = first;
    second.product = "SECOND          ";
    windows.Bind("\\\\.\\d:", windows.AddDevice(first));
    windows.Bind("\\\\.\\e:", windows.AddDevice(second));
    Start();
    EXPECT_EQ(PathsOf(manager->Drives()), (std::vector<std::string>{"\\\\.\\d:", "\\\\.\\e:"}));
  }
}

TEST_F(Enumeration, ADrivesTargetWithoutAnAddressOutlivesAScanWithoutAnEarlierDrive) {
  windows.SetLetter('d', DRIVE_CDROM);
  windows.SetLetter('e', DRIVE_CDROM);
  FakeDevice e;
  e.product = "SECOND          ";
  const int d = windows.AddDevice(FakeDevice{});
  windows.Bind("\\\\.\\d:", d);
  windows.Bind("\\\\.\\e:", windows.AddDevice(e));
  Start();
  ASSERT_EQ(manager->Drives().at(1).target, 1);
  // d: goes away and the program asks again: e: keeps its address.
  windows.Leave(d);
  Prepare(0, 0, {0x00}, 0, 0);
  EXPECT_EQ(Run(), SS_NO_DEVICE);  // lets d:'s dead handle go
  manager->SupportInfo();
  const auto drives = manager->Drives();
  ASSERT_EQ(PathsOf(drives), std::vector<std::string>{"\\\\.\\e:"});
  EXPECT_EQ(drives[0].target, 1);
  EXPECT_EQ(DeviceType(0, 1), SS_COMP);
  EXPECT_EQ(DeviceType(0, 0), SS_NO_DEVICE);
}

TEST_F(Enumeration, NoDriveAtAllAndAnExplicitListOfPaths) {
  windows.SetLetter('d', DRIVE_FIXED);
  Start();
  EXPECT_EQ(manager->SupportInfo(), std::uint32_t{SS_NO_ASPI} << 8);
  EXPECT_TRUE(manager->Drives().empty());
  manager.reset();

  // BURNKIT_SPTI_DEVICES: only the paths named, in their order, whatever
  // GetDriveType says (Wine may call a letter led to an sg node no CD/DVD).
  windows.SetLetter('e', DRIVE_CDROM);
  FakeDevice two;
  two.product = "SECOND          ";
  windows.Bind("\\\\.\\d:", windows.AddDevice(FakeDevice{}));
  windows.Bind("\\\\.\\e:", windows.AddDevice(two));
  devices = SplitDevicePaths(";\\\\.\\e:;;\\\\.\\d:;\\\\.\\q:");
  EXPECT_EQ(devices, (std::vector<std::string>{"\\\\.\\e:", "\\\\.\\d:", "\\\\.\\q:"}));
  windows.typeQueries.clear();
  Start();
  EXPECT_EQ(PathsOf(manager->Drives()), (std::vector<std::string>{"\\\\.\\e:", "\\\\.\\d:"}));
  EXPECT_TRUE(windows.typeQueries.empty());
}

TEST_F(Enumeration, ADriveThatCannotBeOpenedForCommandsIsReportedOnceAndNotListed) {
  windows.SetLetter('d', DRIVE_CDROM);
  windows.SetLetter('e', DRIVE_CDROM);
  FakeDevice e;
  e.product = "SECOND          ";
  windows.Bind("\\\\.\\d:", windows.AddDevice(FakeDevice{}));
  windows.Bind("\\\\.\\e:", windows.AddDevice(e));
  windows.openErrors["\\\\.\\d:"] = ERROR_ACCESS_DENIED;
  Start();
  manager->SupportInfo();
  manager->SupportInfo();
  EXPECT_EQ(PathsOf(manager->Drives()), (std::vector<std::string>{"\\\\.\\e:"}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("cannot open \\\\.\\d: for reading and writing: access denied; start Burnkit as "
                             "administrator"),
            std::string::npos)
      << messages[0];
}

}  // namespace
}  // namespace aspispti::test
