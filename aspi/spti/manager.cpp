#include "aspi/spti/manager.h"

#include <winioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "aspi/sg/resend_rule.h"
#include "aspi/spti/pass_through.h"

namespace aspispti {

using aspifront::Outcome;
using aspifront::Request;

namespace {

constexpr char kPrefix[] = "wnaspi32.dll (Burnkit pass-through manager): ";
constexpr std::size_t kCommandDataBytes = aspifront::kMaxTransfer;
constexpr std::size_t kProbeDataBytes = 4096;
constexpr unsigned kCdRomPaths = 32;
constexpr std::uint8_t kInquiryLength = 36;
constexpr UCHAR kCdRomType = 0x05;

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

constexpr char kCdRomPrefix[] = "\\\\.\\CdRom";

bool IsCdRomPath(const std::string& path) { return path.rfind(kCdRomPrefix, 0) == 0; }

}  // namespace

std::vector<std::string> SplitDevicePaths(const std::string& value) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= value.size()) {
    const std::size_t end = std::min(value.find(';', start), value.size());
    std::string path = value.substr(start, end - start);
    if (!path.empty()) paths.push_back(std::move(path));
    start = end + 1;
  }
  return paths;
}

Manager::Manager(Options options)
    : options_(std::move(options)), calls_(options_.calls != nullptr ? *options_.calls : RealPassThroughCalls()) {
  commandData_ = ::VirtualAlloc(nullptr, kCommandDataBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  probeData_ = ::VirtualAlloc(nullptr, kProbeDataBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  // Every command of a real drive waits on the device: the worker carries
  // them out while the caller sees SS_PENDING.
  front_.StartWorker();
}

Manager::~Manager() {
  front_.StopWorker();
  {
    std::lock_guard lock(mutex_);
    for (Drive& drive : drives_) ReleaseLocked(drive);
  }
  if (commandData_ != nullptr) ::VirtualFree(commandData_, 0, MEM_RELEASE);
  if (probeData_ != nullptr) ::VirtualFree(probeData_, 0, MEM_RELEASE);
}

std::vector<SptiAdapter> Manager::Adapters() {
  std::lock_guard lock(mutex_);
  ScanOnce();
  return adapters_;
}

std::vector<SptiDrive> Manager::Drives() {
  std::lock_guard lock(mutex_);
  ScanOnce();
  std::vector<SptiDrive> drives;
  for (const Slot& slot : slots_) drives.push_back({drives_[slot.drive].path, slot.adapter, slot.target, slot.lun});
  return drives;
}

void Manager::Report(const std::string& line) {
  if (!reported_.insert(line).second) return;
  if (options_.report)
    options_.report(kPrefix + line);
  else
    std::fprintf(stderr, "%s%s\n", kPrefix, line.c_str());
}

std::vector<std::string> Manager::CandidatePaths() {
  if (!options_.devices.empty()) return options_.devices;
  std::vector<std::string> paths;
  const DWORD letters = calls_.GetLogicalDrives();
  for (char letter = 'c'; letter <= 'y'; ++letter) {
    if ((letters & (DWORD{1} << (letter - 'a'))) == 0) continue;
    const std::string root = std::string(1, letter) + ":\\";
    if (calls_.GetDriveTypeA(root.c_str()) != DRIVE_CDROM) continue;
    paths.push_back(std::string("\\\\.\\") + letter + ":");
  }
  // Drives without a letter; those with one are found here again and
  // counted once by their device number.
  for (unsigned number = 0; number < kCdRomPaths; ++number) paths.push_back(kCdRomPrefix + std::to_string(number));
  return paths;
}

Manager::Probe Manager::ProbeLocked(const std::string& path, const std::set<std::uint64_t>& skip) {
  Probe probe;
  // First without access, which any device grants whoever holds it: its
  // number and address, so that a drive already found by its letter is left
  // alone under its CdRom path before that is opened for commands, which the
  // letter's volume lock would refuse.
  const HANDLE query = calls_.CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_ATTRIBUTE_NORMAL);
  if (query == INVALID_HANDLE_VALUE) return probe;  // nothing there: a CdRom number nobody has, a drive away
  DWORD returned = 0;
  STORAGE_DEVICE_NUMBER number{};
  if (calls_.DeviceIoControl(query, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number, sizeof number,
                             &returned) &&
      returned >= sizeof number && number.DeviceType == FILE_DEVICE_CD_ROM)
    probe.number = (std::uint64_t{number.DeviceType} << 32) | number.DeviceNumber;
  SCSI_ADDRESS address{};
  address.Length = sizeof address;
  if (calls_.DeviceIoControl(query, IOCTL_SCSI_GET_ADDRESS, nullptr, 0, &address, sizeof address, &returned) &&
      returned >= sizeof address)
    probe.address = PortAddress{address.PortNumber, address.PathId, address.TargetId, address.Lun};
  calls_.CloseHandle(query);
  // Only a CdRom path is taken for a drive by its number. Each letter is a
  // volume of its own, and Wine answers every device with one number.
  if (IsCdRomPath(path) && probe.number && skip.count(*probe.number) != 0) return probe;

  // Read and write, which pass-through of any command with data needs;
  // shared, since Windows' own shell keeps handles on CD/DVD drives and
  // would otherwise make the drive unusable (the volume lock keeps other
  // programs out instead).
  probe.handle = calls_.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    FILE_ATTRIBUTE_NORMAL);
  if (probe.handle == INVALID_HANDLE_VALUE) {
    const DWORD error = calls_.GetLastError();
    if (error == ERROR_ACCESS_DENIED)
      Report("cannot open " + path + " for reading and writing: access denied; start Burnkit as administrator");
    else if (error == ERROR_SHARING_VIOLATION)
      Report("cannot open " + path + ": another program holds the drive; close it and start again");
    else if (!DeviceGone(error))
      Report("cannot open " + path + " for reading and writing: " + ErrorText(error) + "; the drive is not used");
    return probe;
  }

  // Without its buffer (the system had no memory for it) nothing is asked,
  // and the device is not taken for a drive.
  if (probeData_ == nullptr) return probe;
  Request inquiry;
  inquiry.flags = SRB_DIR_IN;
  inquiry.cdbLength = 6;
  inquiry.cdb = {0x12, 0, 0, 0, kInquiryLength};
  inquiry.bufLen = kInquiryLength;
  PassThroughBlock block;
  auto* data = static_cast<std::uint8_t*>(probeData_);
  std::memset(data, 0, kInquiryLength);
  BuildPassThrough(inquiry, data, block);
  const bool sent = calls_.DeviceIoControl(probe.handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block,
                                           &block, sizeof block, &returned) != 0;
  const Outcome outcome = MapPassThrough(sent, sent ? 0 : calls_.GetLastError(), block, inquiry);
  if (outcome.status == SS_COMP && outcome.dataInLength >= 32) {
    probe.cdrom = (data[0] & 0x1F) == kCdRomType && (data[0] >> 5) == 0;
    probe.identity.assign(reinterpret_cast<const char*>(data + 8), 24);
  }
  return probe;
}

void Manager::CloseProbe(Probe& probe) {
  if (probe.handle != INVALID_HANDLE_VALUE) calls_.CloseHandle(probe.handle);
  probe.handle = INVALID_HANDLE_VALUE;
}

void Manager::TakeLocked(Drive& drive, Probe& probe, const std::string& path) {
  drive.handle = probe.handle;
  probe.handle = INVALID_HANDLE_VALUE;
  drive.path = path;
  drive.number = probe.number;
  drive.address = probe.address;
  // Keeps other programs off the drive's volume (Explorer, AutoPlay, a
  // burning program reading the disc) while the manager holds the drive.
  // Refused when something has files open on it, or by a device without a
  // volume; the drive is used all the same, and the user told once.
  DWORD returned = 0;
  if (!calls_.DeviceIoControl(drive.handle, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned)) {
    const DWORD error = calls_.GetLastError();
    Report("cannot lock the volume of " + path + " (" + ErrorText(error) +
           "); the drive is used all the same: close every program that uses it (Explorer windows included) "
           "before an update");
  }
}

void Manager::ReleaseLocked(Drive& drive) {
  if (drive.handle == INVALID_HANDLE_VALUE) return;
  DWORD returned = 0;
  calls_.DeviceIoControl(drive.handle, FSCTL_UNLOCK_VOLUME, nullptr, 0, nullptr, 0, &returned);
  calls_.CloseHandle(drive.handle);
  drive.handle = INVALID_HANDLE_VALUE;
}

void Manager::ScanLocked() {
  slots_.clear();
  adapters_.clear();
  std::vector<std::size_t> found;  // drives in the order found
  std::set<std::uint64_t> numbers;
  std::set<PortAddress> addresses;
  for (const std::string& path : CandidatePaths()) {
    // A drive held at this path is asked nothing: its handle may be busy
    // with a long command. What it said when first opened still holds.
    std::size_t drive = drives_.size();
    for (std::size_t i = 0; i < drives_.size(); ++i)
      if (drives_[i].handle != INVALID_HANDLE_VALUE && drives_[i].path == path) drive = i;
    if (drive == drives_.size()) {
      std::set<std::uint64_t> skip = numbers;
      for (const Drive& known : drives_)
        if (known.handle != INVALID_HANDLE_VALUE && known.number) skip.insert(*known.number);
      Probe probe = ProbeLocked(path, skip);
      if (probe.handle == INVALID_HANDLE_VALUE) continue;
      // The same device under a second path (its letter and its CdRom
      // path), or not a CD/DVD drive: not another drive. Where Windows gives
      // no number (Wine), an address tells; where neither answers, a CdRom
      // path with the identity of a drive found by its letter is taken for
      // that drive.
      bool seen = probe.address && addresses.count(*probe.address) != 0;
      for (const Drive& known : drives_)
        seen = seen || (known.handle != INVALID_HANDLE_VALUE && probe.address && known.address == probe.address);
      if (!probe.number && !probe.address && IsCdRomPath(path))
        for (std::size_t i : found)
          seen = seen || (!drives_[i].number && !drives_[i].address && drives_[i].identity == probe.identity);
      if (!probe.cdrom || seen) {
        CloseProbe(probe);
        continue;
      }
      // A drive an earlier scan knew, not held now: the same drive again.
      for (std::size_t i = 0; i < drives_.size() && drive == drives_.size(); ++i)
        if (drives_[i].handle == INVALID_HANDLE_VALUE && drives_[i].identity == probe.identity &&
            std::find(found.begin(), found.end(), i) == found.end())
          drive = i;
      if (drive == drives_.size()) {
        Drive fresh;
        fresh.identity = probe.identity;
        drives_.push_back(std::move(fresh));
      }
      TakeLocked(drives_[drive], probe, path);
    } else if (std::find(found.begin(), found.end(), drive) != found.end()) {
      continue;
    }
    if (drives_[drive].number) numbers.insert(*drives_[drive].number);
    if (drives_[drive].address) addresses.insert(*drives_[drive].address);
    found.push_back(drive);
  }

  // Adapters: the ports and paths that answered, in numeric order, then one
  // for the drives without an address.
  std::set<std::pair<UCHAR, UCHAR>> ports;
  bool unaddressed = false;
  for (std::size_t drive : found) {
    if (drives_[drive].address)
      ports.insert({drives_[drive].address->port, drives_[drive].address->path});
    else
      unaddressed = true;
  }
  for (const auto& [port, path] : ports) adapters_.push_back({true, port, path});
  if (unaddressed) adapters_.push_back({false, 0, 0});
  unsigned cover = 0;
  for (std::size_t drive : found) {
    Slot slot;
    slot.drive = drive;
    if (const auto& address = drives_[drive].address) {
      const auto at = std::find(adapters_.begin(), adapters_.end(), SptiAdapter{true, address->port, address->path});
      slot.adapter = static_cast<std::uint8_t>(at - adapters_.begin());
      slot.target = address->target;
      slot.lun = address->lun;
    } else {
      // More than 256 drives without an address in one process's life: the
      // rest are not offered.
      if (!drives_[drive].pathTarget) {
        if (nextPathTarget_ > 255) continue;
        drives_[drive].pathTarget = static_cast<std::uint8_t>(nextPathTarget_++);
      }
      slot.adapter = static_cast<std::uint8_t>(adapters_.size() - 1);
      slot.target = *drives_[drive].pathTarget;
    }
    cover = std::max<unsigned>(cover, slot.target + 1u);
    slots_.push_back(slot);
  }
  // One count for every adapter, as the SG manager gives: the program scans
  // every adapter as far as the last adapter inquiry said.
  maxTargets_ = static_cast<std::uint8_t>(std::min(cover, 255u));
  scanned_ = true;
}

void Manager::ScanOnce() {
  if (!scanned_) ScanLocked();
}

const Manager::Slot* Manager::FindLocked(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  ScanOnce();
  for (const Slot& slot : slots_)
    if (slot.adapter == adapter && slot.target == target && slot.lun == lun) return &slot;
  return nullptr;
}

HANDLE Manager::HoldLocked(std::size_t index) {
  Drive& drive = drives_[index];
  if (drive.handle != INVALID_HANDLE_VALUE) return drive.handle;
  // Where it was last first, then every path: a drive back from its restart
  // may have another letter, or none. Only a device with its identity is
  // taken for it, and only when exactly one has it, so that an address never
  // passes to another drive.
  std::vector<std::string> paths{drive.path};
  for (const std::string& path : CandidatePaths())
    if (path != drive.path) paths.push_back(path);
  for (const std::string& path : paths) {
    bool heldByOther = false;
    for (const Drive& other : drives_)
      heldByOther = heldByOther || (other.handle != INVALID_HANDLE_VALUE && other.path == path);
    if (heldByOther) continue;
    std::set<std::uint64_t> skip;
    for (const Drive& other : drives_)
      if (other.handle != INVALID_HANDLE_VALUE && other.number) skip.insert(*other.number);
    Probe probe = ProbeLocked(path, skip);
    if (probe.handle == INVALID_HANDLE_VALUE) continue;
    if (!probe.cdrom || probe.identity != drive.identity) {
      CloseProbe(probe);
      continue;
    }
    TakeLocked(drive, probe, path);
    return drive.handle;
  }
  return INVALID_HANDLE_VALUE;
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
  answer.status = SS_COMP;
  answer.maxTargets = maxTargets_;
  // "spti p1b0": which port and path the adapter is; "spti paths" for the
  // drives without an address.
  const SptiAdapter& spti = adapters_[adapter];
  std::string text = spti.addressed ? "spti p" + std::to_string(spti.port) + "b" + std::to_string(spti.path)
                                    : std::string("spti paths");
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
  if (slot == nullptr || HoldLocked(slot->drive) == INVALID_HANDLE_VALUE) return answer;
  answer.status = SS_COMP;
  answer.type = DTYPE_CDROM;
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
  HANDLE handle = INVALID_HANDLE_VALUE;
  {
    std::lock_guard lock(mutex_);
    if (const Slot* slot = FindLocked(request.adapter, request.target, request.lun); slot != nullptr) {
      drive = slot->drive;
      handle = HoldLocked(drive);
    }
  }
  // Away (restarting) or not usable: the address answers as an empty one,
  // and nothing is sent.
  if (handle == INVALID_HANDLE_VALUE) return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
  if (commandData_ == nullptr) return Outcome::Refused(SS_ERR);
  auto* data = static_cast<std::uint8_t*>(commandData_);
  PassThroughBlock block;
  if (!BuildPassThrough(request, data, block)) return Outcome::Refused(SS_INVALID_SRB);
  const bool out = (request.flags & SRB_DIR_OUT) != 0 && request.bufLen != 0;
  const auto send = [&] {
    BuildPassThrough(request, data, block);
    if (out) std::memcpy(data, request.buffer, request.bufLen);
    DWORD returned = 0;
    const bool sent = calls_.DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &block, sizeof block, &block,
                                             sizeof block, &returned) != 0;
    return std::pair<bool, DWORD>{sent, sent ? 0 : calls_.GetLastError()};
  };
  auto [sent, error] = send();
  if (!sent && FailureUnexplained(error)) {
    // The failure does not say whether the drive is still there: look. Its
    // handle is let go and the drive looked for where it was and at every
    // path, as after a restart. Found (its identity answering): the failure
    // stands for this command alone, which is not sent again. Not found: it
    // has left, and the command ends as for a drive that said so.
    std::lock_guard lock(mutex_);
    ReleaseLocked(drives_[drive]);
    if (HoldLocked(drive) == INVALID_HANDLE_VALUE) error = ERROR_DEVICE_NOT_CONNECTED;
  } else if (!sent && DeviceGone(error)) {
    // The drive left while it held the command: let its handle go, so that
    // it is looked for afresh, wherever it comes back. A command that only
    // reads goes once more to the drive if it is already back; any other
    // may have been carried out and is not sent again.
    const bool again = aspisg::SendableTwice(request.cdb.data());
    {
      std::lock_guard lock(mutex_);
      ReleaseLocked(drives_[drive]);
      handle = again ? HoldLocked(drive) : INVALID_HANDLE_VALUE;
    }
    if (handle != INVALID_HANDLE_VALUE) {
      std::tie(sent, error) = send();
      if (!sent && DeviceGone(error)) {
        std::lock_guard lock(mutex_);
        ReleaseLocked(drives_[drive]);
      }
    }
  }
  Outcome outcome = MapPassThrough(sent, error, block, request);
  // Only the bytes that came, and only for a command that succeeded.
  if (outcome.dataInLength != 0) std::memcpy(request.buffer, data, outcome.dataInLength);
  return outcome;
}

}  // namespace aspispti
