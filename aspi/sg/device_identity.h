// Who a SCSI device is, as far as sysfs tells, so that a drive that leaves
// the bus and comes back is known again at its ASPI address, and no other
// drive is ever taken for it.
//
// A drive on USB restarts after programming its flash by leaving the bus:
// usb-storage (or uas) then makes a new SCSI host for it, with a new number,
// and the sg driver a new node. What stays is the USB port it is plugged
// into, and the USB device's own descriptors. Any other drive hangs off a
// controller port whose SCSI host lives as long as the controller (libata
// gives each ATA port its own host; a SAS or virtio controller keeps its
// host), so there the whole device path, host number included, stays.
#pragma once

#include <optional>
#include <string>

#include "aspi/sg/sysfs.h"

namespace aspisg {

struct DeviceIdentity {
  // Where the device sits. On USB: the sysfs path of the USB interface its
  // host hangs off ("/sys/devices/.../usb2/2-1/2-1:1.0", the port) with the
  // device's channel, target and LUN. Otherwise: its whole sysfs device path
  // ("/sys/devices/.../ata3/host2/target2:0:0/2:0:0:0").
  std::string place;
  // The USB device's vendor and product ids and serial number (empty for a
  // device without one, and off USB). A different drive plugged into the
  // same port while this one was away differs in them; the drive's own
  // restart does not change them, since they come from its USB bridge.
  std::string usbVendor;
  std::string usbProduct;
  std::string usbSerial;

  bool operator==(const DeviceIdentity&) const = default;
};

// The identity of the device the kernel lists at the address; nullopt when
// it lists none there (any more).
std::optional<DeviceIdentity> ReadDeviceIdentity(const std::string& sysfsRoot, const ScsiAddress& address);

// Whether a sysfs directory name is a USB interface: bus-port[.port...]:
// configuration.interface, e.g. "2-1:1.0" or "1-4.2:1.0".
bool IsUsbInterfaceName(const std::string& name);

}  // namespace aspisg
