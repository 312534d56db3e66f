// A sysfs tree and a /dev directory in a temporary directory, laid out as the
// kernel lays out SCSI devices: each device under devices/, below its host
// adapter's own device (an ATA port, or the interface of a USB drive at its
// port), with its type and scsi_generic/sgN; class/scsi_device/H:C:T:L/device
// a link to it; class/scsi_host/hostN/proc_name; the sg nodes as plain files
// (or a directory for a node that cannot be opened for writing).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "aspi/sg/sysfs.h"

namespace aspisg::test {

// A USB device at a port of the fixture's one USB controller, with the
// descriptors the kernel shows for it. Port "2-1" is port 1 of bus 2;
// "2-1.3" port 3 of a hub there.
struct UsbPort {
  std::string port = "2-1";
  std::string vendor = "0e8d";
  std::string product = "1806";
  std::string serial = "ZOV000000001";  // empty: the device has none
};

class SysfsFixture {
 public:
  SysfsFixture() {
    root_ = std::filesystem::temp_directory_path() /
            ("burnkit-sg-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(Sys() + "/class/scsi_device");
    std::filesystem::create_directories(Dev());
  }
  ~SysfsFixture() { std::filesystem::remove_all(root_); }
  SysfsFixture(const SysfsFixture&) = delete;
  SysfsFixture& operator=(const SysfsFixture&) = delete;

  std::string Sys() const { return (root_ / "sys").string(); }
  std::string Dev() const { return (root_ / "dev").string(); }

  // A device of the given type on a host of its own below a SATA controller
  // (one host per ATA port, as libata makes them); sg empty: no
  // scsi_generic link.
  void AddDevice(const ScsiAddress& address, int type, const std::string& sg) {
    const auto port = root_ / "sys/devices/pci0000:00/0000:00:1f.2" / ("ata" + std::to_string(address.host + 1));
    AddBelow(port, address, type, sg);
  }
  // A drive on USB (usb-storage or uas): its host sits below the USB
  // interface, and the host number is new each time the device enumerates.
  void AddUsbDevice(const ScsiAddress& address, int type, const std::string& sg, const UsbPort& usb = {}) {
    const auto device = UsbDeviceDirectory(usb.port);
    std::filesystem::create_directories(device);
    std::ofstream(device / "idVendor") << usb.vendor << "\n";
    std::ofstream(device / "idProduct") << usb.product << "\n";
    if (!usb.serial.empty()) std::ofstream(device / "serial") << usb.serial << "\n";
    AddBelow(device / (usb.port + ":1.0"), address, type, sg);
    SetHostDriver(address.host, "usb-storage");
  }
  // Moves the device to another sg node, as after a restart.
  void SetNode(const ScsiAddress& address, const std::string& sg) {
    const auto device = DeviceDirectory(address);
    std::filesystem::remove_all(device / "scsi_generic");
    std::filesystem::create_directories(device / "scsi_generic" / sg);
    std::ofstream(root_ / "dev" / sg).put('\0');
  }
  // The node exists but cannot be opened for reading and writing.
  void MakeNodeUnopenable(const std::string& sg) {
    std::filesystem::remove(root_ / "dev" / sg);
    std::filesystem::create_directories(root_ / "dev" / sg);
  }
  // The node is not (or no longer) in /dev, as while udev has yet to make it.
  void RemoveNode(const std::string& sg) { std::filesystem::remove_all(root_ / "dev" / sg); }
  // The device leaves sysfs, as a drive does while it restarts; its node
  // stays in /dev until RemoveNode, as udev takes its time.
  void RemoveDevice(const ScsiAddress& address) {
    std::error_code error;
    const auto device = std::filesystem::canonical(DeviceDirectory(address), error);
    if (!error) std::filesystem::remove_all(device);
    std::filesystem::remove_all(root_ / "sys" / "class" / "scsi_device" / AddressText(address));
  }
  // The USB device at the port leaves the bus: its SCSI host with every
  // device on it and its node go.
  void UnplugUsb(const std::string& port, const ScsiAddress& address, const std::string& sg) {
    std::filesystem::remove_all(UsbDeviceDirectory(port));
    std::filesystem::remove_all(root_ / "sys" / "class" / "scsi_device" / AddressText(address));
    std::filesystem::remove_all(root_ / "sys" / "class" / "scsi_host" / ("host" + std::to_string(address.host)));
    RemoveNode(sg);
  }
  void SetHostDriver(unsigned host, const std::string& name) {
    const auto dir = root_ / "sys" / "class" / "scsi_host" / ("host" + std::to_string(host));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "proc_name") << name << "\n";
  }

 private:
  std::filesystem::path DeviceDirectory(const ScsiAddress& address) const {
    return root_ / "sys" / "class" / "scsi_device" / AddressText(address) / "device";
  }
  std::filesystem::path UsbDeviceDirectory(const std::string& port) const {
    const std::string bus = port.substr(0, port.find('-'));
    auto directory = root_ / "sys/devices/pci0000:00/0000:00:14.0" / ("usb" + bus);
    // A port behind hubs sits below each of them: 2-1.3 below 2-1.
    for (std::size_t dot = port.find('.'); dot != std::string::npos; dot = port.find('.', dot + 1))
      directory /= port.substr(0, dot);
    return directory / port;
  }
  // hostH/targetH:C:T/H:C:T:L below the adapter's own device, linked from
  // class/scsi_device as the kernel links it.
  void AddBelow(const std::filesystem::path& parent, const ScsiAddress& address, int type, const std::string& sg) {
    const std::string host = std::to_string(address.host);
    const auto device = parent / ("host" + host) /
                        ("target" + host + ":" + std::to_string(address.channel) + ":" + std::to_string(address.target)) /
                        AddressText(address);
    std::filesystem::create_directories(device);
    std::ofstream(device / "type") << type << "\n";
    const auto entry = root_ / "sys" / "class" / "scsi_device" / AddressText(address);
    std::filesystem::create_directories(entry);
    std::filesystem::remove(entry / "device");
    std::filesystem::create_directory_symlink(std::filesystem::relative(device, entry), entry / "device");
    if (!sg.empty()) SetNode(address, sg);
  }

  static inline int counter_ = 0;
  std::filesystem::path root_;
};

}  // namespace aspisg::test
