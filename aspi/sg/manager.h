// The ASPI manager for real drives: the Linux SCSI hosts as host adapters,
// each device's sg node as its way in, every command one SG_IO request on the
// completion worker of the shared front.
//
// Host adapters are the (host, channel) pairs that have devices, in numeric
// order, numbered from 0 at the scan; targets and LUNs are the kernel's. A
// CD/DVD drive's node is opened for reading and writing and exclusively when
// the drive is first asked for (its device type, or a command), and held until
// the manager unloads; a node that cannot be opened makes the address count
// as not answering and is reported once on the message sink.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "aspi/front/backend.h"
#include "aspi/front/front.h"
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
  struct Held {
    int descriptor = -1;
    std::string node;
  };

  void ScanLocked();
  void ScanOnce();
  const ScsiDeviceEntry* FindLocked(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                                    ScsiAddress* address);
  // The held descriptor of the device, opening its current node if needed;
  // -1 when it cannot be opened (reported once per node and reason).
  int HoldLocked(const ScsiAddress& address);
  void ReleaseLocked(const ScsiAddress& address);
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
  std::vector<ScsiDeviceEntry> devices_;
  std::uint8_t maxTargets_ = 0;
  std::map<ScsiAddress, Held> held_;
  std::set<std::string> reported_;
  // Last, so that its worker is stopped before the descriptors are closed.
  aspifront::Front front_{*this};
};

}  // namespace aspisg
