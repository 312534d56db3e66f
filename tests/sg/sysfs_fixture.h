// A sysfs tree and a /dev directory in a temporary directory, laid out as the
// kernel lays out SCSI devices: class/scsi_device/H:C:T:L/device with its type
// and scsi_generic/sgN, class/scsi_host/hostN/proc_name, and the sg nodes as
// plain files (or a directory for a node that cannot be opened for writing).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "aspi/sg/sysfs.h"

namespace aspisg::test {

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

  // A device of the given type; sg empty: no scsi_generic link.
  void AddDevice(const ScsiAddress& address, int type, const std::string& sg) {
    const auto device = DeviceDirectory(address);
    std::filesystem::create_directories(device);
    std::ofstream(device / "type") << type << "\n";
    if (!sg.empty()) SetNode(address, sg);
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
  // The device leaves sysfs, as a drive does while it restarts.
  void RemoveDevice(const ScsiAddress& address) {
    std::filesystem::remove_all(root_ / "sys" / "class" / "scsi_device" / AddressText(address));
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

  static inline int counter_ = 0;
  std::filesystem::path root_;
};

}  // namespace aspisg::test
