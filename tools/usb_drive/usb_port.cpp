#include "usb_port.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "aspi/front/commands.h"
#include "function_descriptors.h"

namespace usbdrive {

namespace {

// Ends a thread's blocking read or write on an endpoint: the handler does
// nothing, and without SA_RESTART the call returns EINTR.
constexpr int kWakeSignal = SIGUSR2;
// How long a drive that restarts after answering stays on the bus once its
// status went out.
constexpr std::chrono::milliseconds kRestartAfterAnswer{1000};

extern "C" void Wake(int) {}

void InstallWakeHandler() {
  struct sigaction action {};
  action.sa_handler = Wake;
  sigemptyset(&action.sa_mask);
  ::sigaction(kWakeSignal, &action, nullptr);
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

long long MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool WriteWhole(int fd, const std::vector<std::uint8_t>& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

const char* StatusName(CswStatus status) {
  switch (status) {
    case CswStatus::Passed: return "passed";
    case CswStatus::Failed: return "failed";
    case CswStatus::PhaseError: return "phase-error";
  }
  return "?";
}

}  // namespace

UsbDrivePort::UsbDrivePort(int index, UsbScsiTarget& target, Gadget& gadget, std::mutex& mutex, std::string sysfs,
                           Log log, bool verbose)
    : index_(index),
      target_(target),
      gadget_(gadget),
      modelMutex_(mutex),
      sysfs_(std::move(sysfs)),
      log_(std::move(log)),
      verbose_(verbose) {}

UsbDrivePort::~UsbDrivePort() { Stop(); }

std::string UsbDrivePort::Start() {
  InstallWakeHandler();
  const std::string directory = gadget_.FunctionDirectory();
  ep0_ = ::open((directory + "/ep0").c_str(), O_RDWR);
  if (ep0_ < 0) return directory + "/ep0: " + std::strerror(errno);
  // The endpoint files appear once both the descriptors and the strings are in.
  if (!WriteWhole(ep0_, FunctionDescriptors())) return directory + "/ep0: descriptors refused: " + std::strerror(errno);
  if (!WriteWhole(ep0_, FunctionStrings("Burnkit simulated drive")))
    return directory + "/ep0: strings refused: " + std::strerror(errno);
  bulkIn_ = ::open((directory + "/" + kBulkInFile).c_str(), O_RDWR);
  bulkOut_ = ::open((directory + "/" + kBulkOutFile).c_str(), O_RDWR);
  if (bulkIn_ < 0 || bulkOut_ < 0) return directory + ": endpoint files: " + std::strerror(errno);
  control_ = std::thread([this] { ControlLoop(); });
  bulk_ = std::thread([this] { BulkLoop(); });
  return {};
}

std::string UsbDrivePort::Connect(const std::string& udc) { return gadget_.Bind(udc); }

void UsbDrivePort::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread* thread : {&control_, &bulk_}) {
    if (!thread->joinable()) continue;
    // A thread may sit in a read or write on an endpoint; the signal ends it.
    while (true) {
      ::pthread_kill(thread->native_handle(), kWakeSignal);
      // Joining would block while the thread is still inside the call; a
      // short pause between signals covers one that had not entered it yet.
      timespec pause{0, 20 * 1000 * 1000};
      ::nanosleep(&pause, nullptr);
      if (thread == &control_ ? controlEnded_.load() : bulkEnded_.load()) break;
    }
    thread->join();
  }
  for (int* fd : {&bulkIn_, &bulkOut_, &ep0_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// ---- control endpoint ----------------------------------------------------------

void UsbDrivePort::ControlLoop() {
  usb_functionfs_event events[4];
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    const ssize_t n = ::read(ep0_, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      Note(std::string("control endpoint: ") + std::strerror(errno));
      break;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
      const usb_functionfs_event& event = events[i];
      switch (event.type) {
        case FUNCTIONFS_ENABLE: {
          const std::string speed = ControllerSpeed(sysfs_, gadget_.Controller());
          {
            std::lock_guard lock(mutex_);
            enabled_ = true;
            ++generation_;
            packetSize_ = speed == "high-speed" ? kHighSpeedPacket : speed == "super-speed" ? 1024 : kFullSpeedPacket;
          }
          changed_.notify_all();
          if (verbose_) Note("enabled at " + (speed.empty() ? std::string("unknown speed") : speed));
          break;
        }
        case FUNCTIONFS_DISABLE:
        case FUNCTIONFS_UNBIND: {
          {
            std::lock_guard lock(mutex_);
            enabled_ = false;
            ++generation_;
          }
          changed_.notify_all();
          if (verbose_) Note(event.type == FUNCTIONFS_DISABLE ? "disabled" : "unbound");
          break;
        }
        case FUNCTIONFS_SETUP:
          HandleSetup(event.u.setup);
          break;
        default:
          break;
      }
    }
  }
  controlEnded_ = true;
}

// The two class requests of the Bulk-Only Transport; anything else is
// stalled, which FunctionFS does when ep0 is used against the request's
// direction.
void UsbDrivePort::HandleSetup(const usb_ctrlrequest& setup) {
  const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
  const bool classInterface = (setup.bRequestType & (USB_TYPE_MASK | USB_RECIP_MASK)) == (USB_TYPE_CLASS | USB_RECIP_INTERFACE);
  if (classInterface && in && setup.bRequest == kGetMaxLunRequest && le16toh(setup.wLength) >= 1) {
    const std::uint8_t maxLun = 0;  // one logical unit
    if (::write(ep0_, &maxLun, 1) < 0 && verbose_) Note(std::string("Get Max LUN: ") + std::strerror(errno));
    return;
  }
  if (classInterface && !in && setup.bRequest == kBulkOnlyResetRequest && le16toh(setup.wLength) == 0) {
    {
      std::lock_guard modelLock(modelMutex_);
      target_.Reset();
    }
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    changed_.notify_all();
    // The status stage: a zero-length read acknowledges the request.
    if (::read(ep0_, nullptr, 0) < 0 && verbose_) Note(std::string("reset: ") + std::strerror(errno));
    Note("Bulk-Only Mass Storage Reset");
    return;
  }
  std::uint8_t scratch = 0;
  if (in) {
    (void)::read(ep0_, &scratch, 0);
  } else {
    (void)::write(ep0_, &scratch, 0);
  }
  if (verbose_)
    Note("control request " + Hex(&setup.bRequestType, 1) + "/" + Hex(&setup.bRequest, 1) + " stalled");
}

// ---- bulk endpoints ------------------------------------------------------------

void UsbDrivePort::WaitForChange(std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || generation_ != generation; });
}

bool UsbDrivePort::WaitUnchanged(std::uint64_t generation, std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, time, [&] { return stopping_ || generation_ != generation; });
}

bool UsbDrivePort::ReadFully(std::uint8_t* data, std::uint32_t length, std::uint32_t packetSize, std::uint32_t& got) {
  got = 0;
  while (got < length) {
    const ssize_t n = ::read(bulkOut_, data + got, length - got);
    if (n < 0) return false;
    got += static_cast<std::uint32_t>(n);
    // A short packet ends the host's transfer.
    if (n == 0 || static_cast<std::uint32_t>(n) % packetSize != 0) break;
  }
  return true;
}

bool UsbDrivePort::WriteAll(const std::uint8_t* data, std::uint32_t length) {
  std::uint32_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(bulkIn_, data + done, length - done);
    if (n <= 0) return false;
    done += static_cast<std::uint32_t>(n);
  }
  return true;
}

// FunctionFS halts an endpoint when its file is used against the endpoint's
// direction; the host clears the halt (CLEAR_FEATURE) when it sees the stall.
void UsbDrivePort::HaltIn() {
  std::uint8_t scratch = 0;
  (void)::read(bulkIn_, &scratch, 1);
}

void UsbDrivePort::HaltOut() {
  std::uint8_t scratch = 0;
  (void)::write(bulkOut_, &scratch, 1);
}

void UsbDrivePort::LeaveBus(std::uint32_t returnAfterMs) {
  const std::string error = gadget_.SetConnected(false);
  if (!error.empty()) {
    Note("cannot leave the bus: " + error);
    return;
  }
  if (returnAfterMs == aspisim::kForever) {
    Note("left the bus for good at " + std::to_string(MonotonicMs()) + " ms");
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_; });
    return;
  }
  Note("left the bus at " + std::to_string(MonotonicMs()) + " ms for " + std::to_string(returnAfterMs) + " ms");
  {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, std::chrono::milliseconds(returnAfterMs), [&] { return stopping_; })) return;
  }
  const std::string back = gadget_.SetConnected(true);
  Note(back.empty() ? "back on the bus at " + std::to_string(MonotonicMs()) + " ms" : "cannot come back: " + back);
}

void UsbDrivePort::BulkLoop() {
  for (;;) {
    std::uint64_t generation = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || enabled_; });
      if (stopping_) break;
      generation = generation_;
    }
    if (!ServeCommand(generation)) {
      // The endpoint went away (a disable, a reset) or the call was
      // interrupted: start again with the next connection.
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopping_ || generation_ != generation; });
    }
  }
  bulkEnded_ = true;
}

bool UsbDrivePort::ServeCommand(std::uint64_t generation) {
  std::uint32_t packetSize = 0;
  {
    std::lock_guard lock(mutex_);
    packetSize = packetSize_;
  }
  std::uint8_t wrapper[512];
  const ssize_t n = ::read(bulkOut_, wrapper, sizeof wrapper);
  if (n < 0) return false;
  const ParsedCbw parsed = ParseCbw(std::span<const std::uint8_t>(wrapper, static_cast<std::size_t>(n)), 0);
  if (parsed.problem != CbwProblem::None) {
    // Not a valid or meaningful wrapper: both pipes stall until the host
    // resets the device (Reset Recovery).
    Note("invalid command block wrapper (" + std::to_string(n) + " bytes); stalling until reset");
    HaltIn();
    HaltOut();
    WaitForChange(generation);
    return true;
  }
  const CommandBlockWrapper& cbw = parsed.cbw;

  std::uint32_t received = 0;
  bool tooLarge = false;
  if (cbw.direction == Direction::Out) {
    tooLarge = cbw.dataLength > kMaxData;
    // All the host sends is taken off the bus, also what nothing will use.
    std::uint32_t left = cbw.dataLength;
    while (left > 0) {
      const std::uint32_t piece = std::min<std::uint32_t>(left, kMaxData);
      std::uint32_t got = 0;
      if (!ReadFully(data_.data(), piece, packetSize, got)) return false;
      received += got;
      left -= got;
      if (got < piece) break;
    }
    if (tooLarge) received = 0;
  }

  TargetAnswer answer;
  {
    std::lock_guard lock(modelMutex_);
    answer = target_.Execute(cbw, data_, received, tooLarge);
  }
  if (verbose_ || !answer.programCommand) {
    char line[160];
    std::snprintf(line, sizeof line, "%s %s %c%u -> %s moved=%u residue=%u sense=%02x/%02x/%02x",
                  answer.programCommand ? "command" : "kernel", Hex(cbw.cb.data(), cbw.cbLength).c_str(),
                  cbw.direction == Direction::In ? 'i' : cbw.direction == Direction::Out ? 'o' : 'n', cbw.dataLength,
                  StatusName(answer.status),
                  cbw.direction == Direction::In ? answer.dataIn : cbw.dataLength - answer.residue,
                  answer.residue, answer.sense[2], answer.sense[12], answer.sense[13]);
    if (verbose_) Note(line);
  }

  if (answer.leave == TargetAnswer::Leave::BeforeAnswer) {
    Note("takes " + std::string(aspifront::CommandName(aspifront::ClassifyCommand(cbw.cb.data()))) +
         " and leaves the bus without answering");
    LeaveBus(answer.returnAfterMs);
    return true;
  }
  if (answer.holdForever) {
    Note("holds its answer until the host resets it");
    WaitForChange(generation);
    return true;
  }
  if (answer.hold.count() > 0) {
    const long long from = MonotonicMs();
    const bool kept = WaitUnchanged(generation, answer.hold);
    Note("held " + std::string(aspifront::CommandName(aspifront::ClassifyCommand(cbw.cb.data()))) + " from " +
         std::to_string(from) + " ms to " + std::to_string(MonotonicMs()) + " ms" + (kept ? "" : " (reset meanwhile)"));
    if (!kept) return true;
  }

  if (cbw.direction == Direction::In) {
    if (answer.dataIn != 0 && !WriteAll(data_.data(), answer.dataIn)) return false;
    if (EndOfDataIn(cbw.dataLength, answer.dataIn, packetSize) == DataInEnd::Stall) HaltIn();
  } else if (cbw.direction == Direction::Out && received < cbw.dataLength && !tooLarge) {
    // The host sent less than it announced and waits to send the rest; the
    // stall ends its transfer.
    HaltOut();
  }
  const CswBytes csw = BuildCsw(cbw.tag, answer.residue, answer.status);
  if (!WriteAll(csw.data(), static_cast<std::uint32_t>(csw.size()))) return false;

  if (answer.leave == TargetAnswer::Leave::AtAnswer) {
    LeaveBus(answer.returnAfterMs);
    return true;
  }
  if (answer.leave == TargetAnswer::Leave::AfterAnswer) {
    // A drive restarts a moment after its last answer, not in the same
    // instant: the status has left the device once the write returns, but
    // the host's storage driver may not have taken it yet, and a disconnect
    // seen first turns a completed command into a transport error on the
    // host (seen on a loaded machine: PROGRAM FLASH ended with a host error
    // although the drive had programmed its flash).
    {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, kRestartAfterAnswer, [&] { return stopping_; })) return true;
    }
    LeaveBus(answer.returnAfterMs);
  }
  return true;
}

}  // namespace usbdrive
