#include "aspi/sg/manager.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "aspi/sg/departure.h"
#include "aspi/sg/sg_result.h"

namespace aspisg {

using aspifront::Outcome;
using aspifront::Request;

namespace {

constexpr char kPrefix[] = "wnaspi32.dll (Burnkit SG manager): ";

// OpenLocked: nothing to open at that address (yet).
constexpr int kAway = -2;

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
  for (Drive& drive : drives_) ReleaseLocked(drive);
}

std::vector<SgAdapter> Manager::Adapters() {
  std::lock_guard lock(mutex_);
  ScanOnce();
  return adapters_;
}

void Manager::ScanLocked() {
  slots_.clear();
  adapters_.clear();
  unsigned cover = 0;
  for (const ScsiDeviceEntry& device : ListScsiDevices(options_.sysfsRoot)) {
    // Gone again between the listing and this look: not there.
    auto identity = ReadDeviceIdentity(options_.sysfsRoot, device.address);
    if (!identity) continue;
    // A drive any scan saw before is the same drive now, held node and all.
    std::size_t drive = 0;
    while (drive < drives_.size() && drives_[drive].identity != *identity) ++drive;
    if (drive == drives_.size()) drives_.push_back({std::move(*identity), device.address, -1});
    drives_[drive].at = device.address;
    slots_.push_back({device, drive});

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

const Manager::Slot* Manager::FindLocked(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  ScanOnce();
  if (adapter >= adapters_.size()) return nullptr;
  const ScsiAddress wanted{adapters_[adapter].host, adapters_[adapter].channel, target, lun};
  for (const Slot& slot : slots_) {
    if (slot.device.address == wanted) return &slot;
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

int Manager::HoldLocked(Drive& drive) {
  if (drive.descriptor >= 0) return drive.descriptor;
  // Where the kernel lists the drive now: where it was last, unless another
  // device is there; otherwise wherever a device with its identity is (a USB
  // drive back from its restart under a new host). Never a device that is
  // not this drive, so an address never passes to another drive.
  if (const auto there = ReadDeviceIdentity(options_.sysfsRoot, drive.at); there && *there == drive.identity) {
    const int descriptor = OpenLocked(drive, drive.at);
    if (descriptor != kAway) return descriptor;
  }
  for (const ScsiDeviceEntry& device : ListScsiDevices(options_.sysfsRoot)) {
    if (device.address == drive.at) continue;
    const auto identity = ReadDeviceIdentity(options_.sysfsRoot, device.address);
    if (!identity || *identity != drive.identity) continue;
    const int descriptor = OpenLocked(drive, device.address);
    if (descriptor != kAway) return descriptor;
  }
  return -1;
}

int Manager::OpenLocked(Drive& drive, const ScsiAddress& address) {
  const std::string node = SgNodeName(options_.sysfsRoot, address);
  // A device that is going away or coming back (a drive restarting after
  // programming) is simply not there for now; nothing to tell the user.
  if (node.empty() && !DevicePresent(options_.sysfsRoot, address)) return kAway;
  if (node.empty()) {
    Report("the drive at " + AddressText(address) +
           " has no SCSI generic node (is the sg module loaded? modprobe sg); the drive is not used");
    return -1;
  }
  const std::string path = options_.devRoot + "/" + node;
  // Exclusive: no other program, nor another copy of this one run by another
  // user, may send the drive commands while it is held. Non-blocking, so that
  // a drive someone else holds is reported instead of waited for. A drive
  // back from a restart is opened the same way: whoever took its new node in
  // the meantime is reported as at the first open.
  const int descriptor = system_.Open(path, O_RDWR | O_EXCL | O_NONBLOCK);
  if (descriptor < 0) {
    const int error = -descriptor;
    if (error == ENOENT || error == ENODEV || error == ENXIO) return kAway;
    Report("cannot open " + path + " (drive " + AddressText(address) + ") for reading and writing: " +
           std::strerror(error) + "; " + Remedy(error));
    return -1;
  }
  drive.descriptor = descriptor;
  drive.at = address;
  return descriptor;
}

void Manager::ReleaseLocked(Drive& drive) {
  if (drive.descriptor < 0) return;
  system_.Close(drive.descriptor);
  drive.descriptor = -1;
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
  const Slot* slot = FindLocked(adapter, target, lun);
  if (slot == nullptr) return answer;
  // A CD/DVD drive answers only if it can be used: its node is opened (and
  // held) now, so that the program lists no drive it cannot reach. Other
  // devices are only named; the program leaves them alone.
  if (slot->device.type == DTYPE_CDROM && HoldLocked(drives_[slot->drive]) < 0) return answer;
  answer.status = SS_COMP;
  answer.type = slot->device.type;
  return answer;
}

aspifront::Routing Manager::Route(const Request& request) {
  std::lock_guard lock(mutex_);
  ScanOnce();
  const bool deviceThere =
      request.adapter < adapters_.size() && FindLocked(request.adapter, request.target, request.lun) != nullptr;
  return aspifront::RouteToDevice(request, adapters_.size(), deviceThere);
}

Outcome Manager::Execute(const Request& request) {
  std::size_t drive = 0;
  int descriptor = -1;
  {
    std::lock_guard lock(mutex_);
    if (const Slot* slot = FindLocked(request.adapter, request.target, request.lun); slot != nullptr) {
      drive = slot->drive;
      descriptor = HoldLocked(drives_[drive]);
    }
  }
  // Away (restarting, between two enumerations) or not usable: the address
  // answers as an empty one, and nothing is sent.
  if (descriptor < 0) return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
  SgSense sense{};
  sg_io_hdr_t header;
  if (!BuildSgHeader(request, sense, header)) return Outcome::Refused(SS_INVALID_SRB);
  int result = system_.SgIo(descriptor, header);
  if (DeviceLeft(-result, header)) {
    // The drive left while it held the command: let its node go, so that
    // it is looked for afresh, wherever it comes back. A command that only
    // reads goes once more to the drive if it is already back; any other
    // may have been carried out and is not sent again.
    const bool again = SendableTwice(request.cdb.data());
    {
      std::lock_guard lock(mutex_);
      ReleaseLocked(drives_[drive]);
      descriptor = again ? HoldLocked(drives_[drive]) : -1;
    }
    if (descriptor >= 0) {
      sense = {};
      BuildSgHeader(request, sense, header);
      result = system_.SgIo(descriptor, header);
      if (DeviceLeft(-result, header)) {
        std::lock_guard lock(mutex_);
        ReleaseLocked(drives_[drive]);
      }
    }
  }
  return MapSgResult(-result, header, sense, request);
}

}  // namespace aspisg
