// One USB gadget made through the kernel's configfs interface (libcomposite):
// a device with one configuration holding one FunctionFS function (usb_f_fs),
// whose file system is mounted for the program that plays the device. Bound
// to a USB device controller (UDC) it appears on that controller's bus; with
// dummy_hcd the bus is a virtual one inside the same kernel.
#pragma once

#include <string>
#include <vector>

namespace usbdrive {

struct GadgetPaths {
  std::string configfs = "/sys/kernel/config";  // where configfs is mounted
  std::string sysfs = "/sys";
  std::string functionFsParent = "/dev";        // function file systems go to <parent>/ffs-<name>
};

struct GadgetIdentity {
  std::string manufacturer;
  std::string product;
  std::string serialNumber;
};

class Gadget {
 public:
  Gadget() = default;
  ~Gadget() { Remove(); }
  Gadget(const Gadget&) = delete;
  Gadget& operator=(const Gadget&) = delete;

  // Makes the gadget `name` and mounts its function's file system; on a
  // failure returns what went wrong (and leaves nothing behind).
  std::string Create(const GadgetPaths& paths, const std::string& name, const GadgetIdentity& identity);
  // Where ep0 and, once the descriptors are written, the endpoint files are.
  const std::string& FunctionDirectory() const { return functionDirectory_; }

  // Puts the gadget on the controller's bus; the function must have written
  // its descriptors first.
  std::string Bind(const std::string& udc);
  // The device leaves the bus or comes back, as when a drive resets: the
  // gadget is unbound from its controller and bound again. The host sees a
  // disconnect and, on the return, a new device. (Switching the controller's
  // pull-up off and on through soft_connect leaves dummy_hcd's device unable
  // to answer the host's first descriptor request.)
  std::string SetConnected(bool connected);
  const std::string& Controller() const { return udc_; }
  // Unbinds, unmounts and removes everything Create made. Safe to call again.
  void Remove();

 private:
  GadgetPaths paths_;
  std::string name_;
  std::string root_;
  std::string functionDirectory_;
  std::string udc_;
  bool bound_ = false;
  bool mounted_ = false;
};

// The USB device controllers the kernel offers (/sys/class/udc), sorted.
std::vector<std::string> DeviceControllers(const std::string& sysfs);

// The speed the controller runs its current connection at ("high-speed").
std::string ControllerSpeed(const std::string& sysfs, const std::string& udc);

}  // namespace usbdrive
