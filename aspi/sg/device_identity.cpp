#include "aspi/sg/device_identity.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace aspisg {

namespace fs = std::filesystem;

namespace {

// Digits, one or more, from position; returns the position after them, or
// npos when there are none.
std::size_t SkipDigits(const std::string& text, std::size_t position) {
  const std::size_t start = position;
  while (position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])) != 0) ++position;
  return position == start ? std::string::npos : position;
}

}  // namespace

bool IsUsbInterfaceName(const std::string& name) {
  std::size_t at = SkipDigits(name, 0);  // bus
  if (at == std::string::npos || at >= name.size() || name[at] != '-') return false;
  at = SkipDigits(name, at + 1);  // port
  while (at != std::string::npos && at < name.size() && name[at] == '.') at = SkipDigits(name, at + 1);  // hubs
  if (at == std::string::npos || at >= name.size() || name[at] != ':') return false;
  at = SkipDigits(name, at + 1);  // configuration
  if (at == std::string::npos || at >= name.size() || name[at] != '.') return false;
  at = SkipDigits(name, at + 1);  // interface
  return at == name.size();
}

std::optional<DeviceIdentity> ReadDeviceIdentity(const std::string& sysfsRoot, const ScsiAddress& address) {
  std::error_code error;
  const fs::path device =
      fs::canonical(fs::path(sysfsRoot) / "class" / "scsi_device" / AddressText(address) / "device", error);
  if (error) return std::nullopt;

  DeviceIdentity identity;
  identity.place = device.string();
  // The kernel lays a SCSI device out as .../hostH/targetH:C:T/H:C:T:L below
  // the device its host adapter belongs to. Only when that is a USB
  // interface does the host number change while the drive stays.
  const std::string host = "host" + std::to_string(address.host);
  const std::string target = "target" + std::to_string(address.host) + ":" + std::to_string(address.channel) + ":" +
                             std::to_string(address.target);
  const fs::path targetDirectory = device.parent_path();
  const fs::path hostDirectory = targetDirectory.parent_path();
  const fs::path interface = hostDirectory.parent_path();
  if (targetDirectory.filename() != target || hostDirectory.filename() != host ||
      !IsUsbInterfaceName(interface.filename().string()))
    return identity;

  identity.place = interface.string() + " " + std::to_string(address.channel) + ":" +
                   std::to_string(address.target) + ":" + std::to_string(address.lun);
  const fs::path usbDevice = interface.parent_path();
  auto vendor = ReadAttribute(usbDevice / "idVendor");
  auto product = ReadAttribute(usbDevice / "idProduct");
  // Every USB device has both; without them it is on its way out.
  if (!vendor || !product) return std::nullopt;
  identity.usbVendor = std::move(*vendor);
  identity.usbProduct = std::move(*product);
  identity.usbSerial = ReadAttribute(usbDevice / "serial").value_or(std::string{});
  return identity;
}

}  // namespace aspisg
