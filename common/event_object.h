// The event object of this platform, as the program and its ASPI managers
// share it: what the original platform's CreateEvent, SetEvent, ResetEvent and
// WaitForSingleObject act on. A request that asks its manager to signal an
// event when it ends (SRB_EVENT_NOTIFY) carries the event's handle, and the
// manager, a library of its own, must be able to signal it without calling
// back into the program; so the object is the kernel's, an eventfd, and its
// handle is the descriptor plus one (a handle is never null, a descriptor may
// be 0). Its counter not 0 is "signalled"; reading it empties it.
//
// The program reaches these through its system calls (winapi::CreateEventA and
// the others), a manager through SignalEvent alone.
#pragma once

#if defined(_WIN32)
// On Windows the object is the system's own event (common/event_object_windows.h).
#include "common/event_object_windows.h"
#else

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>

namespace eventobject {

inline void* HandleOf(int descriptor) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(descriptor) + 1);
}

// The descriptor behind a handle; -1 for a handle no descriptor can be.
inline int DescriptorOf(const void* handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || value - 1 > static_cast<std::uintptr_t>(INT_MAX)) return -1;
  return static_cast<int>(value - 1);
}

// Whether the handle names an event object: a descriptor of an anonymous
// inode. Every kind of those but an eventfd refuses an 8-byte write, so a
// handle that passes can be signalled without writing anything anywhere else
// (a file, a pipe, a socket the process holds at that number).
inline bool IsEvent(const void* handle) {
  const int descriptor = DescriptorOf(handle);
  struct stat status {};
  return descriptor >= 0 && ::fstat(descriptor, &status) == 0 && (status.st_mode & S_IFMT) == 0;
}

// A new event, not signalled; null when the system has none to give.
inline void* Create() {
  const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return descriptor < 0 ? nullptr : HandleOf(descriptor);
}

inline bool Close(void* handle) {
  if (!IsEvent(handle)) return false;
  return ::close(DescriptorOf(handle)) == 0;
}

// Signals the event; false for a handle that is not one. Safe from any
// thread, also while another waits on it.
inline bool SignalEvent(void* handle) {
  if (!IsEvent(handle)) return false;
  const std::uint64_t one = 1;
  ssize_t written;
  do {
    written = ::write(DescriptorOf(handle), &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(sizeof one);
}

// Back to not signalled.
inline bool Reset(void* handle) {
  if (!IsEvent(handle)) return false;
  std::uint64_t count = 0;
  ssize_t got;
  do {
    got = ::read(DescriptorOf(handle), &count, sizeof count);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof count) || (got < 0 && errno == EAGAIN);
}

enum class Wait { Signalled, TimedOut, Failed };

// Waits until the event is signalled or the time has passed; a time of 0
// only looks. `consume` takes the signal (an auto-reset event), so that one
// signal releases one wait.
inline Wait WaitFor(void* handle, std::chrono::milliseconds time, bool consume) {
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

#endif  // !_WIN32
