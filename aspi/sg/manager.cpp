#include "aspi/sg/manager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aspi/sg/sg_result.h"

namespace aspisg {

using aspifront::Outcome;
using aspifront::Request;

namespace {

constexpr char kPrefix[] = "wnaspi32.dll (Burnkit SG manager): ";

// What the user can do about a node that would not open.
std::string Remedy(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "give your user read and write access to it: log in at the machine's own screen (the desktop "
             "grants that user the CD/DVD drives) or join the 'cdrom' group and log in again";
    case EBUSY:
      return "another program holds the drive; close it and start again";
    default:
      return "the drive is not used";
  }
}

}  // namespace

Manager::Manager(Options options)
    : options_(std::move(options)), system_(options_.system != nullptr ? *options_.system : RealSystemCalls()) {
  // Every command of a real drive waits on the device: the worker carries
  // them out while the caller sees SS_PENDING.
  front_.StartWorker();
}

Manager::~Manager() {
  front_.StopWorker();
  std::lock_guard lock(mutex_);
  for (auto& [address, held] : held_) system_.Close(held.descriptor);
  held_.clear();
}

std::vector<SgAdapter> Manager::Adapters() {
  std::lock_guard lock(mutex_);
  ScanOnce();
  return adapters_;
}

void Manager::ScanLocked() {
  devices_ = ListScsiDevices(options_.sysfsRoot);
  adapters_.clear();
  unsigned cover = 0;
  for (const ScsiDeviceEntry& device : devices_) {
    const ScsiAddress& address = device.address;
    if (adapters_.empty() || adapters_.back().host != address.host || adapters_.back().channel != address.channel)
      adapters_.push_back({address.host, address.channel, HostDriverName(options_.sysfsRoot, address.host)});
    cover = std::max(cover, address.target + 1);
  }
  // One count for every adapter: the program scans every adapter as far as
  // the last adapter inquiry said, so each answer covers every target id.
  maxTargets_ = static_cast<std::uint8_t>(std::min(cover, 255u));
  scanned_ = true;
}

void Manager::ScanOnce() {
  if (!scanned_) ScanLocked();
}

const ScsiDeviceEntry* Manager::FindLocked(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun,
                                           ScsiAddress* address) {
  ScanOnce();
  if (adapter >= adapters_.size()) return nullptr;
  const ScsiAddress wanted{adapters_[adapter].host, adapters_[adapter].channel, target, lun};
  for (const ScsiDeviceEntry& device : devices_) {
    if (device.address != wanted) continue;
    if (address != nullptr) *address = wanted;
    return &device;
  }
  return nullptr;
}

void Manager::Report(const std::string& line) {
  if (!reported_.insert(line).second) return;
  if (options_.report)
    options_.report(kPrefix + line);
  else
    std::fprintf(stderr, "%s%s\n", kPrefix, line.c_str());
}

int Manager::HoldLocked(const ScsiAddress& address) {
  if (const auto it = held_.find(address); it != held_.end()) return it->second.descriptor;
  const std::string node = SgNodeName(options_.sysfsRoot, address);
  // A device that is going away or coming back (a drive restarting after
  // programming) is simply not there for now; nothing to tell the user.
  if (node.empty() && !DevicePresent(options_.sysfsRoot, address)) return -1;
  if (node.empty()) {
    Report("the drive at " + AddressText(address) +
           " has no SCSI generic node (is the sg module loaded? modprobe sg); the drive is not used");
    return -1;
  }
  const std::string path = options_.devRoot + "/" + node;
  // Exclusive: no other program, nor another copy of this one run by another
  // user, may send the drive commands while it is held. Non-blocking, so that
  // a drive someone else holds is reported instead of waited for.
  const int descriptor = system_.Open(path, O_RDWR | O_EXCL | O_NONBLOCK);
  if (descriptor < 0) {
    const int error = -descriptor;
    if (error == ENOENT || error == ENODEV || error == ENXIO) return -1;
    Report("cannot open " + path + " (drive " + AddressText(address) + ") for reading and writing: " +
           std::strerror(-descriptor) + "; " + Remedy(-descriptor));
    return -1;
  }
  held_[address] = {descriptor, node};
  return descriptor;
}

void Manager::ReleaseLocked(const ScsiAddress& address) {
  const auto it = held_.find(address);
  if (it == held_.end()) return;
  system_.Close(it->second.descriptor);
  held_.erase(it);
}

std::uint32_t Manager::Support() {
  std::lock_guard lock(mutex_);
  ScanLocked();
  if (adapters_.empty()) return std::uint32_t{SS_NO_ASPI} << 8;
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(adapters_.size(), 255));
  return (std::uint32_t{SS_COMP} << 8) | count;
}

aspifront::AdapterAnswer Manager::HostAdapter(std::uint8_t adapter) {
  std::lock_guard lock(mutex_);
  ScanOnce();
  aspifront::AdapterAnswer answer;
  if (adapters_.empty()) return answer;
  answer.count = static_cast<std::uint8_t>(std::min<std::size_t>(adapters_.size(), 255));
  if (adapter >= adapters_.size()) return answer;
  const SgAdapter& sg = adapters_[adapter];
  answer.status = SS_COMP;
  answer.maxTargets = maxTargets_;
  // "ahci h2c0": which Linux host and channel the adapter is.
  std::string text = (sg.driver.empty() ? std::string("scsi") : sg.driver) + " h" + std::to_string(sg.host) + "c" +
                     std::to_string(sg.channel);
  text.resize(answer.identifier.size(), ' ');
  std::memcpy(answer.identifier.data(), text.data(), answer.identifier.size());
  return answer;
}

aspifront::DeviceAnswer Manager::Device(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  std::lock_guard lock(mutex_);
  aspifront::DeviceAnswer answer;
  ScanOnce();
  if (adapter >= adapters_.size()) return answer;
  answer.status = SS_NO_DEVICE;
  ScsiAddress address;
  const ScsiDeviceEntry* device = FindLocked(adapter, target, lun, &address);
  if (device == nullptr) return answer;
  // A CD/DVD drive answers only if it can be used: its node is opened (and
  // held) now, so that the program lists no drive it cannot reach. Other
  // devices are only named; the program leaves them alone.
  if (device->type == DTYPE_CDROM && HoldLocked(address) < 0) return answer;
  answer.status = SS_COMP;
  answer.type = device->type;
  return answer;
}

aspifront::Routing Manager::Route(const Request& request) {
  std::lock_guard lock(mutex_);
  aspifront::Routing routing;
  ScanOnce();
  if (request.adapter >= adapters_.size()) {
    routing.status = SS_INVALID_HA;
  } else if (FindLocked(request.adapter, request.target, request.lun, nullptr) == nullptr) {
    routing.status = SS_NO_DEVICE;
    routing.haStat = HASTAT_SEL_TO;
  } else if (request.bufLen > aspifront::kMaxTransfer ||
             ((request.flags & SRB_DIR_IN) != 0 && (request.flags & SRB_DIR_OUT) != 0)) {
    // More than one transfer buffer, or both directions at once: SG_IO
    // cannot carry it as asked, and nothing is sent.
    routing.status = SS_INVALID_SRB;
  } else {
    routing.onWorker = true;
  }
  return routing;
}

Outcome Manager::Execute(const Request& request) {
  ScsiAddress address;
  int descriptor = -1;
  {
    std::lock_guard lock(mutex_);
    if (FindLocked(request.adapter, request.target, request.lun, &address) != nullptr)
      descriptor = HoldLocked(address);
  }
  if (descriptor < 0) return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
  SgSense sense{};
  sg_io_hdr_t header;
  if (!BuildSgHeader(request, sense, header)) return Outcome::Refused(SS_INVALID_SRB);
  int result = system_.SgIo(descriptor, header);
  if (result == -ENODEV || result == -ENXIO) {
    // The node went away before the command was sent: a drive restarting
    // after programming comes back at the same address, perhaps under another
    // node. Look it up afresh and send once more.
    {
      std::lock_guard lock(mutex_);
      ReleaseLocked(address);
      descriptor = HoldLocked(address);
    }
    if (descriptor >= 0) {
      sense = {};
      BuildSgHeader(request, sense, header);
      result = system_.SgIo(descriptor, header);
    }
  }
  return MapSgResult(-result, header, sense, request);
}

}  // namespace aspisg
