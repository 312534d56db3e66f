#include "winapi/named_mutex.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/object_names.h"

namespace winapi {

NamedMutex::~NamedMutex() {
  if (lockFd_ >= 0) ::close(lockFd_);  // closing drops the lock
}

MutexCreation CreateNamedMutex(const char* name) {
  MutexCreation result;
  if (name == nullptr || name[0] == '\0') {
    result.mutex = std::make_unique<NamedMutex>();
    return result;
  }
  auto path = MutexLockPath(name);
  if (!path) {
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  // The lock file stays when the mutex goes: removing it could let two
  // processes lock two different files under one name.
  int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    if (fd >= 0) ::close(fd);
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    result.mutex = std::make_unique<NamedMutex>(fd);
    return result;
  }
  const int lockError = errno;
  ::close(fd);
  if (lockError == EWOULDBLOCK) {
    // As on the original platform the second creator gets the object too.
    result.mutex = std::make_unique<NamedMutex>();
    result.error = ERROR_ALREADY_EXISTS;
  } else {
    result.error = ERROR_ACCESS_DENIED;
  }
  return result;
}

}  // namespace winapi
