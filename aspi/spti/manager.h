// The ASPI manager for real drives on Windows: every CD/DVD drive that
// Windows offers a device path for, each command one
// IOCTL_SCSI_PASS_THROUGH_DIRECT on the completion worker of the shared front.
//
// Drives are found by their letters c to y (GetDriveType says DRIVE_CDROM),
// then by \\.\CdRom0 to \\.\CdRom31 for drives without a letter, one device
// counted once (IOCTL_STORAGE_GET_DEVICE_NUMBER), and kept when INQUIRY says
// CD/DVD. Addresses: where IOCTL_SCSI_GET_ADDRESS answers, the (PortNumber,
// PathId) pairs in numeric order are the host adapters and TargetId, Lun the
// target and LUN; the drives it does not answer for sit on one more adapter
// after those, at targets 0, 1, ... in the order first found, LUN 0. An address
// names the drive found there at the scan (its INQUIRY vendor and product):
// when its handle dies (the drive restarts), it is looked for again by that
// identity under every path, and never another drive taken for it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "aspi/front/backend.h"
#include "aspi/front/front.h"
#include "aspi/spti/pass_through_calls.h"

namespace aspispti {

// The environment variables of the module (the program reads none).
inline constexpr char kTraceVariable[] = "BURNKIT_SPTI_TRACE";
// Device paths separated by ';' (e.g. "\\.\D:;\\.\CdRom2"): only these are
// tried, in this order, in place of the letters and CdRom paths.
inline constexpr char kDevicesVariable[] = "BURNKIT_SPTI_DEVICES";

struct Options {
  PassThroughCalls* calls = nullptr;  // null: the real calls
  // Replaces the scan of letters and CdRom paths when not empty.
  std::vector<std::string> devices;
  // One line per problem, without line end; null: standard error.
  std::function<void(const std::string&)> report;
};

// Where IOCTL_SCSI_GET_ADDRESS places a device.
struct PortAddress {
  UCHAR port = 0;
  UCHAR path = 0;
  UCHAR target = 0;
  UCHAR lun = 0;
  auto operator<=>(const PortAddress&) const = default;
};

// A host adapter of the last scan: a port and path, or (addressed false) the
// one for drives without an address.
struct SptiAdapter {
  bool addressed = true;
  UCHAR port = 0;
  UCHAR path = 0;
  bool operator==(const SptiAdapter&) const = default;
};

// A drive of the last scan, for tests and the bench: its path and address.
struct SptiDrive {
  std::string path;
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
};

class Manager final : private aspifront::Backend {
 public:
  explicit Manager(Options options);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  std::uint32_t SupportInfo() { return front_.SupportInfo(); }
  std::uint32_t Send(void* srb) { return front_.Send(srb); }
  aspifront::Front& Front() { return front_; }

  std::vector<SptiAdapter> Adapters();
  std::vector<SptiDrive> Drives();

 private:
  // Who a drive is: INQUIRY's vendor and product (bytes 8 to 31). Not the
  // revision, which the update changes.
  using Identity = std::string;

  // A device opened and asked at a path.
  struct Probe {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::optional<std::uint64_t> number;  // device type and number
    std::optional<PortAddress> address;
    bool cdrom = false;
    Identity identity;
  };
  // A drive as the manager knows it from the scan on.
  struct Drive {
    Identity identity;
    std::string path;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::optional<std::uint64_t> number;
    std::optional<PortAddress> address;
    // Its target on the adapter for drives without an address: given when
    // the drive is first found and kept for the manager's life, so that a
    // later scan without an earlier drive moves no other drive's address.
    std::optional<std::uint8_t> pathTarget;
  };
  struct Slot {
    std::uint8_t adapter = 0;
    std::uint8_t target = 0;
    std::uint8_t lun = 0;
    std::size_t drive = 0;
  };

  std::vector<std::string> CandidatePaths();
  // Opens the device at the path and asks it who and where it is; no handle
  // in the answer when nothing is there, or when its number is in skip.
  Probe ProbeLocked(const std::string& path, const std::set<std::uint64_t>& skip);
  void CloseProbe(Probe& probe);
  void TakeLocked(Drive& drive, Probe& probe, const std::string& path);
  void ScanLocked();
  void ScanOnce();
  const Slot* FindLocked(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
  // The drive's live handle, looking for it by its identity if it has none.
  HANDLE HoldLocked(std::size_t drive);
  void ReleaseLocked(Drive& drive);
  void Report(const std::string& line);

  std::uint32_t Support() override;
  aspifront::AdapterAnswer HostAdapter(std::uint8_t adapter) override;
  aspifront::DeviceAnswer Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) override;
  aspifront::Routing Route(const aspifront::Request& request) override;
  aspifront::Outcome Execute(const aspifront::Request& request) override;

  Options options_;
  PassThroughCalls& calls_;
  std::mutex mutex_;
  bool scanned_ = false;
  std::vector<SptiAdapter> adapters_;
  std::vector<Slot> slots_;
  // Never shrinks, so that an index stays valid while a command runs
  // without the lock.
  std::vector<Drive> drives_;
  std::uint8_t maxTargets_ = 0;
  unsigned nextPathTarget_ = 0;
  std::set<std::string> reported_;
  // Page-aligned, so that any adapter's alignment requirement is met: one
  // for the commands the worker carries out, one for the probes of a scan,
  // which may run at the same time.
  void* commandData_ = nullptr;
  void* probeData_ = nullptr;
  // Last, so that its worker is stopped before the handles are closed.
  aspifront::Front front_{*this};
};

// The device paths in a BURNKIT_SPTI_DEVICES value.
std::vector<std::string> SplitDevicePaths(const std::string& value);

}  // namespace aspispti
