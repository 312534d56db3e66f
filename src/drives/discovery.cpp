#include "drives/discovery.h"

#include <cstring>
#include <string>

#include "winapi/winapi.h"

namespace burnkit {

std::uint8_t MaxTargets = 0;
std::bitset<256> ReportsResidualCount;

void ResetDiscovery() {
  MaxTargets = 0;
  ReportsResidualCount.reset();
}

namespace {

constexpr char kLibraryName[] = "wnaspi32.dll";
constexpr unsigned kSystemDirectoryLimit = 256;

// The manager sits in the system directory on the old consumer systems and in
// the current directory everywhere else. An empty result means no path exists
// for this version.
std::string LibraryPath() {
  winapi::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!winapi::GetVersionExA(&version)) return {};
  if (version.dwMajorVersion != 4) return std::string(".\\") + kLibraryName;
  const auto minor = version.dwMinorVersion;
  if (minor != 0 && minor != 10 && minor != 90) return {};
  char directory[kSystemDirectoryLimit] = {};
  const winapi::UINT length = winapi::GetSystemDirectoryA(directory, kSystemDirectoryLimit);
  // 0 is a failure; a length at or above the limit means the name did not fit.
  if (length == 0 || length >= kSystemDirectoryLimit) return {};
  return std::string(directory, length) + "\\" + kLibraryName;
}

template <class T>
T Resolve(const char* name) {
  // dlsym hands back an object pointer; the entry points are functions.
  return reinterpret_cast<T>(winapi::GetProcAddress(AspiLibrary, name));
}

// The inquiry blocks are built in a zeroed 256-byte record each time, as
// managers may write past the published block size.
union InquiryRecord {
  std::uint8_t bytes[256];
  SRB_HAInquiry adapter;
  SRB_GDEVBlock device;
};

}  // namespace

void DiscoverDrives() {
  if (LoadAspiManager()) FindDrives();
}

bool LoadAspiManager() {
  const std::string path = LibraryPath();
  if (path.empty()) return false;
  AspiLibrary = winapi::LoadLibraryA(path.c_str());
  if (AspiLibrary == nullptr) return false;
  auto supportInfo = Resolve<GetASPI32SupportInfoFn>("GetASPI32SupportInfo");
  auto sendCommand = Resolve<SendASPI32CommandFn>("SendASPI32Command");
  // A manager without both entry points is not used at all; it stays loaded
  // until EndApplication releases it, like any other.
  if (supportInfo == nullptr || sendCommand == nullptr) return false;
  GetASPI32SupportInfo = supportInfo;
  SendASPI32Command = sendCommand;
  return true;
}

void FindDrives() {
  const std::uint32_t info = GetASPI32SupportInfo();
  const auto adapterCount = static_cast<std::uint8_t>(info & 0xFFu);
  const auto status = static_cast<std::uint8_t>((info >> 8) & 0xFFu);
  if (adapterCount == 0 || status != SS_COMP) return;
  if (!InquireHostAdapters(adapterCount)) return;
  ScanDevices(adapterCount);
}

bool InquireHostAdapters(std::uint8_t adapterCount) {
  bool answered = false;
  for (unsigned adapter = 0; adapter < adapterCount; ++adapter) {
    InquiryRecord record{};
    record.adapter.SRB_Cmd = SC_HA_INQUIRY;
    record.adapter.SRB_HaId = static_cast<std::uint8_t>(adapter);
    // An adapter that does not answer says nothing of the count either.
    ReportsResidualCount[adapter] = false;
    if (SendASPI32Command(&record) != SS_COMP) continue;
    const std::uint8_t targets = record.adapter.HA_Unique[3];
    MaxTargets = targets != 0 ? targets : 8;
    ReportsResidualCount[adapter] =
        (record.adapter.HA_Unique[HA_UNIQUE_RESIDUAL_FLAGS] & HA_RESIDUAL_COUNT_SUPPORTED) != 0;
    answered = true;
  }
  return answered;
}

bool ScanDevices(std::uint8_t adapterCount) {
  bool answered = false;
  for (unsigned adapter = 0; adapter < adapterCount; ++adapter) {
    for (unsigned target = 0; target < MaxTargets; ++target) {
      InquiryRecord record{};
      record.device.SRB_Cmd = SC_GET_DEV_TYPE;
      record.device.SRB_HaId = static_cast<std::uint8_t>(adapter);
      record.device.SRB_Target = static_cast<std::uint8_t>(target);
      record.device.SRB_Lun = 0;
      if (SendASPI32Command(&record) != SS_COMP) continue;
      answered = true;
      if (record.device.SRB_DeviceType != DTYPE_CDROM) continue;
      // The table holds eight drives; further ones are not listed.
      if (DriveTable.Count >= kMaxDrives) continue;
      DriveTable.Address[DriveTable.Count] = adapter * 256u + target;
      // Most managers never report the count; their drives are used all the
      // same, their reads judged by reading twice (scsi/request.h).
      DriveTable.ResidualCountUnknown[DriveTable.Count] = !ReportsResidualCount[adapter];
      ++DriveTable.Count;
    }
  }
  return answered;
}

}  // namespace burnkit
