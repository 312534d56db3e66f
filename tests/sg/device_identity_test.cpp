// Who a device is: the place that stays when a USB drive comes back under a
// new host, and the whole device path for every other drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "aspi/sg/device_identity.h"
#include "sysfs_fixture.h"

namespace aspisg {
namespace {

using test::SysfsFixture;
using test::UsbPort;

TEST(SgDeviceIdentityTest, OnlyUsbInterfaceNamesCountAsUsb) {
  const struct {
    const char* name;
    bool usb;
  } cases[] = {
      {"2-1:1.0", true},       {"1-4.2:1.0", true},  {"10-1.2.3:2.1", true}, {"2-1", false},
      {"usb2", false},         {"host6", false},     {"ata3", false},        {"0000:00:14.0", false},
      {"2-1:1", false},        {"2-1.:1.0", false},  {"-1:1.0", false},      {"2-1:1.0 ", false},
      {"dummy_hcd.0", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUsbInterfaceName(c.name), c.usb) << '"' << c.name << '"';
}

TEST(SgDeviceIdentityTest, AUsbDriveIsItsPortAndDescriptorsAndAnyOtherItsWholePath) {
  SysfsFixture fixture;
  fixture.AddDevice({2, 0, 0, 0}, 5, "sg0");
  fixture.AddUsbDevice({6, 0, 0, 0}, 5, "sg2", {"2-1", "0e8d", "1806", "ZOV1"});
  fixture.AddUsbDevice({9, 0, 1, 0}, 5, "sg5", {"2-3.4", "152d", "2339", ""});
  const std::string devices = std::filesystem::canonical(fixture.Sys()).string() + "/devices/pci0000:00";

  const auto sata = ReadDeviceIdentity(fixture.Sys(), {2, 0, 0, 0});
  ASSERT_TRUE(sata);
  EXPECT_EQ(sata->place, devices + "/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0");
  EXPECT_EQ(sata->usbVendor, "");

  const auto usb = ReadDeviceIdentity(fixture.Sys(), {6, 0, 0, 0});
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->place, devices + "/0000:00:14.0/usb2/2-1/2-1:1.0 0:0:0") << "no host number in it";
  EXPECT_EQ(usb->usbVendor, "0e8d");
  EXPECT_EQ(usb->usbProduct, "1806");
  EXPECT_EQ(usb->usbSerial, "ZOV1");

  const auto hub = ReadDeviceIdentity(fixture.Sys(), {9, 0, 1, 0});
  ASSERT_TRUE(hub);
  EXPECT_EQ(hub->place, devices + "/0000:00:14.0/usb2/2-3/2-3.4/2-3.4:1.0 0:1:0");
  EXPECT_EQ(hub->usbSerial, "");

  // The same drive back under another host: the same identity.
  fixture.UnplugUsb("2-1", {6, 0, 0, 0}, "sg2");
  EXPECT_FALSE(ReadDeviceIdentity(fixture.Sys(), {6, 0, 0, 0})) << "not listed any more";
  fixture.AddUsbDevice({7, 0, 0, 0}, 5, "sg3", {"2-1", "0e8d", "1806", "ZOV1"});
  EXPECT_EQ(ReadDeviceIdentity(fixture.Sys(), {7, 0, 0, 0}), usb);

  // Listed, but its USB device is already gone: on its way out, no identity.
  std::filesystem::remove(std::filesystem::canonical(fixture.Sys() + "/class/scsi_device/9:0:1:0/device") /
                          "../../../../idVendor");
  EXPECT_FALSE(ReadDeviceIdentity(fixture.Sys(), {9, 0, 1, 0}));
}

}  // namespace
}  // namespace aspisg
