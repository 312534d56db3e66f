// The ASPI manager for real drives: the Linux SCSI hosts as host adapters,
// each device's sg node as its way in, every command one SG_IO request on the
// completion worker of the shared front.
//
// Host adapters are the (host, channel) pairs that have devices, in numeric
// order, numbered from 0 at the scan; targets and LUNs are the kernel's. An
// address names the drive found there at the scan, wherever the kernel lists
// that drive later (a USB drive comes back under a new host after its
// restart; device_identity.h says how it is known again). A CD/DVD drive's
// node is opened for reading and writing and exclusively when the drive is
// first asked for (its device type, or a command), and held until the
// manager unloads or the drive leaves; a node that cannot be opened makes the
// address count as not answering and is reported once on the message sink.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "aspi/front/backend.h"
#include "aspi/front/front.h"
#include "aspi/sg/device_identity.h"
#include "aspi/sg/sysfs.h"
#include "aspi/sg/system_calls.h"

namespace aspisg {

// The environment variables of the module (the program reads none).
inline constexpr char kSysfsRootVariable[] = "BURNKIT_SG_SYSFS_ROOT";
inline constexpr char kDevRootVariable[] = "BURNKIT_SG_DEV_ROOT";
inline constexpr char kTraceVariable[] = "BURNKIT_SG_TRACE";

struct Options {
  std::string sysfsRoot = "/sys";
  std::string devRoot = "/dev";
  SystemCalls* system = nullptr;  // null: the real calls
  // One line per problem, without line end; null: standard error.
  std::function<void(const std::string&)> report;
};

struct SgAdapter {
  unsigned host = 0;
  unsigned channel = 0;
  std::string driver;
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

  // The adapters of the last scan, in adapter number order.
  std::vector<SgAdapter> Adapters();

 private:
  // A drive as the manager knows it from the scan on: who it is, where the
  // kernel listed it last, and its node while held.
  struct Drive {
    DeviceIdentity identity;
    ScsiAddress at;
    int descriptor = -1;
  };
  // A device of the scan, at the address the adapter numbers were made
  // from, and the drive it is (an index into drives_).
  struct Slot {
    ScsiDeviceEntry device;
    std::size_t drive = 0;
  };

  void ScanLocked();
  void ScanOnce();
  const Slot* FindLocked(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun);
  // The held descriptor of the drive, finding it where the kernel lists it
  // now and opening its node if needed; -1 when it is away or its node
  // cannot be opened (reported once per node and reason).
  int HoldLocked(Drive& drive);
  // Opens the node of the device at the address for the drive: the
  // descriptor, kAway when there is nothing to open there (yet), or -1 when
  // the device is there but cannot be used (reported).
  int OpenLocked(Drive& drive, const ScsiAddress& address);
  void ReleaseLocked(Drive& drive);
  void Report(const std::string& line);

  std::uint32_t Support() override;
  aspifront::AdapterAnswer HostAdapter(std::uint8_t adapter) override;
  aspifront::DeviceAnswer Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) override;
  aspifront::Routing Route(const aspifront::Request& request) override;
  aspifront::Outcome Execute(const aspifront::Request& request) override;

  Options options_;
  SystemCalls& system_;
  std::mutex mutex_;
  bool scanned_ = false;
  std::vector<SgAdapter> adapters_;
  std::vector<Slot> slots_;
  // Every drive any scan found, one per identity; never shrinks, so that an
  // index stays valid while a command runs without the lock.
  std::vector<Drive> drives_;
  std::uint8_t maxTargets_ = 0;
  std::set<std::string> reported_;
  // Last, so that its worker is stopped before the descriptors are closed.
  aspifront::Front front_{*this};
};

}  // namespace aspisg
