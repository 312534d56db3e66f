/*
 * Lists and looks up SCSI devices from the kernel's sysfs tree under a given root. Directory names
 * under class/scsi_device are parsed into host:channel:target:lun addresses, and each device's
 * type attribute both labels it and filters out devices that cannot be read. Every lookup rebuilds
 * its paths from the root on each call, so nothing is kept between calls. Filesystem errors are
 * taken through error_code overloads, so a missing or unreadable directory gives an empty or
 * shorter answer instead of an exception.
 */
#include "aspi/sg/sysfs.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace aspisg {

namespace fs = std::filesystem;

namespace {

// Accepts only a whole, non-empty decimal text that fits in unsigned: "12" gives 12, while "12a",
// "-1" and "" give nullopt.
std::optional<unsigned> ParseNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

fs::path DeviceDirectory(const std::string& sysfsRoot, const ScsiAddress& address) {
  return fs::path(sysfsRoot) / "class" / "scsi_device" / AddressText(address) / "device";
}

}  // namespace

std::optional<std::string> ReadAttribute(const fs::path& path) {
  std::ifstream file(path);
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<ScsiAddress> ParseScsiAddress(const std::string& name) {
  unsigned parts[4];
  std::string_view rest = name;
  for (int i = 0; i < 4; ++i) {
    // The first three parts end at a colon and the fourth takes the rest: "2:0:0" fails at the
    // third search, and "2:0:0:0:1" fails because "0:1" is not a number.
    const std::size_t colon = i < 3 ? rest.find(':') : rest.size();
    if (colon == std::string_view::npos) return std::nullopt;
    const auto number = ParseNumber(rest.substr(0, colon));
    if (!number) return std::nullopt;
    parts[i] = *number;
    rest = i < 3 ? rest.substr(colon + 1) : std::string_view{};
  }
  return ScsiAddress{parts[0], parts[1], parts[2], parts[3]};
}

std::string AddressText(const ScsiAddress& address) {
  return std::to_string(address.host) + ":" + std::to_string(address.channel) + ":" +
         std::to_string(address.target) + ":" + std::to_string(address.lun);
}

std::vector<ScsiDeviceEntry> ListScsiDevices(const std::string& sysfsRoot) {
  std::vector<ScsiDeviceEntry> devices;
  std::error_code error;
  const fs::path directory = fs::path(sysfsRoot) / "class" / "scsi_device";
  // An unreadable or missing directory ends the loop through the error code, giving an empty list.
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    const auto address = ParseScsiAddress(it->path().filename().string());
    if (!address) continue;
    const auto type = ReadAttribute(DeviceDirectory(sysfsRoot, *address) / "type");
    const auto number = type ? ParseNumber(*type) : std::nullopt;
    // Peripheral types above 0x1F do not fit the five-bit type field and are skipped.
    if (!number || *number > 0x1F) continue;
    devices.push_back({*address, static_cast<std::uint8_t>(*number)});
  }
  // Directory order is arbitrary; the defaulted comparison sorts by host, then channel, target and
  // lun.
  std::sort(devices.begin(), devices.end(),
            [](const ScsiDeviceEntry& a, const ScsiDeviceEntry& b) { return a.address < b.address; });
  return devices;
}

std::string SgNodeName(const std::string& sysfsRoot, const ScsiAddress& address) {
  const fs::path device = DeviceDirectory(sysfsRoot, address);
  std::error_code error;
  // Today's kernels: device/scsi_generic/sgN.
  for (fs::directory_iterator it(device / "scsi_generic", error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with("sg")) return name;
  }
  // Kernels built with the old sysfs layout: a link device/scsi_generic:sgN.
  error.clear();
  for (fs::directory_iterator it(device, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // "scsi_generic:sg3" yields "sg3".
    if (name.starts_with("scsi_generic:sg")) return name.substr(name.find(':') + 1);
  }
  return {};
}

bool DevicePresent(const std::string& sysfsRoot, const ScsiAddress& address) {
  std::error_code error;
  // Any filesystem error counts as absent rather than throwing.
  return fs::exists(DeviceDirectory(sysfsRoot, address) / "type", error);
}

std::string HostDriverName(const std::string& sysfsRoot, unsigned host) {
  const auto name =
      ReadAttribute(fs::path(sysfsRoot) / "class" / "scsi_host" / ("host" + std::to_string(host)) / "proc_name");
  return name.value_or(std::string{});
}

}  // namespace aspisg
