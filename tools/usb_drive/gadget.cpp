/*
 * Builds and tears down a USB gadget through configfs. Create makes the gadget's directories and
 * attributes, links a FunctionFS function into its one configuration and mounts FunctionFS for it;
 * Bind and SetConnected attach it to a device controller or detach it by writing the UDC
 * attribute, and Remove undoes everything. root_, name_, functionDirectory_, udc_, mounted_ and
 * bound_ record what has been done, so that Remove undoes only that. Free functions list the
 * controllers in sysfs and read one controller's speed.
 */
#include "gadget.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace usbdrive {

namespace {

namespace fs = std::filesystem;

// A write to a configfs or sysfs attribute: one write call, so that the
// kernel sees the value whole, and its error reported.
std::string WriteAttribute(const std::string& path, const std::string& value) {
  // The value is written through the stdio buffer and reaches the kernel when fclose flushes it.
  // errno is saved after fwrite because fclose may change it: a failed fwrite reports its own
  // error, and a failed close reports the close's error.
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return path + ": " + std::strerror(errno);
  const bool written = std::fwrite(value.data(), 1, value.size(), file) == value.size();
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) return path + ": " + std::strerror(written ? errno : writeError);
  return {};
}

std::string MakeDirectory(const std::string& path) {
  // An existing directory is accepted and used as it is.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return path + ": " + std::strerror(errno);
  return {};
}

}  // namespace

std::vector<std::string> DeviceControllers(const std::string& sysfs) {
  std::vector<std::string> names;
  std::error_code error;
  // The error_code overload turns a missing udc class into an empty list instead of an exception;
  // the sort gives a stable order.
  for (const auto& entry : fs::directory_iterator(sysfs + "/class/udc", error)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string ControllerSpeed(const std::string& sysfs, const std::string& udc) {
  // A missing or unreadable file leaves the speed empty.
  std::ifstream file(sysfs + "/class/udc/" + udc + "/current_speed");
  std::string speed;
  std::getline(file, speed);
  return speed;
}

std::string Gadget::Create(const GadgetPaths& paths, const std::string& name, const GadgetIdentity& identity) {
  // Remove first undoes any gadget this object made before.
  Remove();
  paths_ = paths;
  name_ = name;
  root_ = paths.configfs + "/usb_gadget/" + name;
  const std::string function = root_ + "/functions/ffs." + name;
  struct Step {
    bool directory;
    std::string path;
    std::string value;
  };
  // Linux Foundation's vendor id with its multifunction composite gadget
  // product id, as the kernel's own gadget examples use.
  const Step steps[] = {
      {true, root_, {}},
      {false, root_ + "/idVendor", "0x1d6b"},
      {false, root_ + "/idProduct", "0x0104"},
      {false, root_ + "/bcdUSB", "0x0200"},
      {false, root_ + "/bcdDevice", "0x0100"},
      {true, root_ + "/strings/0x409", {}},
      {false, root_ + "/strings/0x409/manufacturer", identity.manufacturer},
      {false, root_ + "/strings/0x409/product", identity.product},
      {false, root_ + "/strings/0x409/serialnumber", identity.serialNumber},
      {true, root_ + "/configs/c.1", {}},
      {true, root_ + "/configs/c.1/strings/0x409", {}},
      {false, root_ + "/configs/c.1/strings/0x409/configuration", "Mass storage"},
      {false, root_ + "/configs/c.1/MaxPower", "100"},
      {true, function, {}},
  };
  // The steps run in order because each directory must exist before the attributes inside it are
  // written; the first failure undoes what was made and returns that error.
  for (const Step& step : steps) {
    const std::string error = step.directory ? MakeDirectory(step.path) : WriteAttribute(step.path, step.value);
    if (!error.empty()) {
      Remove();
      return error;
    }
  }
  const std::string link = root_ + "/configs/c.1/ffs." + name;
  // The symlink places the function in configuration c.1; an existing link is accepted.
  if (::symlink(function.c_str(), link.c_str()) != 0 && errno != EEXIST) {
    const std::string error = link + ": " + std::strerror(errno);
    Remove();
    return error;
  }
  functionDirectory_ = paths.functionFsParent + "/ffs-" + name;
  if (const std::string error = MakeDirectory(functionDirectory_); !error.empty()) {
    Remove();
    return error;
  }
  // The mount source is the name, which matches the function instance made as ffs.<name> above.
  if (::mount(name.c_str(), functionDirectory_.c_str(), "functionfs", 0, nullptr) != 0) {
    const std::string error = "mounting FunctionFS " + name + " on " + functionDirectory_ + ": " + std::strerror(errno);
    Remove();
    return error;
  }
  // mounted_ is set only after a successful mount, so Remove unmounts only then.
  mounted_ = true;
  return {};
}

std::string Gadget::Bind(const std::string& udc) {
  // udc_ and bound_ change only when the write succeeds.
  const std::string error = WriteAttribute(root_ + "/UDC", udc);
  if (error.empty()) {
    udc_ = udc;
    bound_ = true;
  }
  return error;
}

std::string Gadget::SetConnected(bool connected) {
  // A call does nothing when no controller was ever bound or the state already matches. A newline
  // detaches the gadget, and udc_ is kept so that reconnecting writes the same name again.
  if (udc_.empty() || connected == bound_) return {};
  const std::string error = WriteAttribute(root_ + "/UDC", connected ? udc_ : "\n");
  if (error.empty()) bound_ = connected;
  return error;
}

void Gadget::Remove() {
  if (root_.empty()) return;
  // Each step may find its part missing (a half-made gadget); the rest goes on.
  if (bound_) WriteAttribute(root_ + "/UDC", "\n");
  bound_ = false;
  udc_.clear();
  // The gadget is detached before FunctionFS is unmounted, and the link is removed before the
  // directories.
  if (mounted_) ::umount(functionDirectory_.c_str());
  mounted_ = false;
  if (!functionDirectory_.empty()) ::rmdir(functionDirectory_.c_str());
  functionDirectory_.clear();
  ::unlink((root_ + "/configs/c.1/ffs." + name_).c_str());
  // Children go before their parents, ending with the gadget's root, because rmdir removes only
  // directories that are empty.
  for (const std::string& directory :
       {root_ + "/functions/ffs." + name_, root_ + "/configs/c.1/strings/0x409", root_ + "/configs/c.1",
        root_ + "/strings/0x409", root_}) {
    ::rmdir(directory.c_str());
  }
  // With root_ cleared, a second Remove returns at once.
  root_.clear();
}

}  // namespace usbdrive
