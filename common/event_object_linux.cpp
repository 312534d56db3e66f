#include "common/event_object.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

#include "common/event_object_linux.h"

namespace eventobject {

// Whether the handle names an event object: a descriptor of an anonymous
// inode. Every kind of those but an eventfd refuses an 8-byte write, so a
// handle that passes can be signalled without writing anything anywhere else
// (a file, a pipe, a socket the process holds at that number).
bool IsEvent(const void* handle) {
  const int descriptor = DescriptorOf(handle);
  struct stat status {};
  return descriptor >= 0 && ::fstat(descriptor, &status) == 0 && (status.st_mode & S_IFMT) == 0;
}

// A new event, not signalled; null when the system has none to give.
void* Create() {
  const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return descriptor < 0 ? nullptr : HandleOf(descriptor);
}

bool Close(void* handle) {
  if (!IsEvent(handle)) return false;
  return ::close(DescriptorOf(handle)) == 0;
}

// Signals the event; false for a handle that is not one. Safe from any
// thread, also while another waits on it.
bool SignalEvent(void* handle) { return IsEvent(handle) && SignalCheckedEvent(handle); }

bool SignalCheckedEvent(void* handle) {
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(DescriptorOf(handle), &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof one);
}

// Back to not signalled.
bool Reset(void* handle) {
  if (!IsEvent(handle)) return false;
  std::uint64_t count = 0;
  ssize_t got;
  do {
    got = ::read(DescriptorOf(handle), &count, sizeof count);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof count) || (got < 0 && errno == EAGAIN);
}

// Waits until the event is signalled or the time has passed; a time of 0
// only looks. `consume` takes the signal (an auto-reset event), so that one
// signal releases one wait.
Wait WaitFor(void* handle, std::chrono::milliseconds time, bool consume) {
  if (!IsEvent(handle)) return Wait::Failed;
  const int descriptor = DescriptorOf(handle);
  const auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    // Rounded up, so that a wait never ends before its time and then spins.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd one{descriptor, POLLIN, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(left.count(), INT_MAX))));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Failed;
    if (ready == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return Wait::TimedOut;
      continue;  // woken early by a rounding of the time: wait out the rest
    }
    if (!consume) return Wait::Signalled;
    std::uint64_t count = 0;
    if (::read(descriptor, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) return Wait::Signalled;
    // Another waiter took the signal first: wait on.
  }
}

}  // namespace eventobject
