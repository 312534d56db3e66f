// The SCSI devices the kernel lists under sysfs: their addresses, peripheral
// device types and SCSI generic (sg) nodes, read from a root that tests point
// at a fixture tree.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace aspisg {

// host:channel:target:lun, as the kernel names a SCSI device.
struct ScsiAddress {
  unsigned host = 0;
  unsigned channel = 0;
  unsigned target = 0;
  unsigned lun = 0;
  auto operator<=>(const ScsiAddress&) const = default;
};

std::optional<ScsiAddress> ParseScsiAddress(const std::string& name);
std::string AddressText(const ScsiAddress& address);

struct ScsiDeviceEntry {
  ScsiAddress address;
  // Peripheral device type (5: CD/DVD); a device whose type cannot be read is
  // not listed.
  std::uint8_t type = 0;
};

// Every device under <root>/class/scsi_device, in address order.
std::vector<ScsiDeviceEntry> ListScsiDevices(const std::string& sysfsRoot);

// The name of the device's sg node ("sg3"), empty when it has none (the sg
// driver is not loaded, or the device is going away). Read afresh on every
// call: a drive that restarts may come back under another node.
std::string SgNodeName(const std::string& sysfsRoot, const ScsiAddress& address);

// Whether the kernel lists a device at the address now.
bool DevicePresent(const std::string& sysfsRoot, const ScsiAddress& address);

// The first line of a small sysfs attribute, without its line end; nullopt
// when it cannot be read.
std::optional<std::string> ReadAttribute(const std::filesystem::path& path);

// What the host's driver calls itself ("ahci", "virtio_scsi"), empty if unknown.
std::string HostDriverName(const std::string& sysfsRoot, unsigned host);

}  // namespace aspisg
