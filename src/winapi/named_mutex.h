// Named mutexes as a per-user lock: a file in the private directory, locked
// with flock for as long as the creator keeps it open. The lock is atomic, so
// of two processes that create the same name at the same moment exactly one
// creates it and the other finds it existing. The kernel drops the lock when
// its holder exits, however it exits.
#pragma once

#include <memory>
#include <string>

#include "winapi/winapi.h"

namespace winapi {

class NamedMutex {
 public:
  // Holds the flock on `lockFd`, or no lock at all (-1): an unnamed mutex, or
  // a named one that another holder has.
  explicit NamedMutex(int lockFd = -1) : lockFd_(lockFd) {}
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

 private:
  int lockFd_;
};

struct MutexCreation {
  std::unique_ptr<NamedMutex> mutex;  // null when it could not be created
  DWORD error = ERROR_SUCCESS;        // ERROR_ALREADY_EXISTS when another holds it
  // Why it could not be created, for a person: where the lock would be and
  // what is wrong there.
  std::string problem;
};

// Creates the mutex `name` (null or empty: an unnamed one, which nobody else
// can find). Names are case-sensitive.
MutexCreation CreateNamedMutex(const char* name);

}  // namespace winapi
