#include "winapi/named_mutex.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/object_names.h"
#include "winapi/private_directory.h"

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
  const PrivateDirectoryChoice directory = ChoosePrivateDirectory();
  if (!directory.path) {
    result.error = ERROR_ACCESS_DENIED;
    result.problem = "no directory private to this user can hold it (" + directory.refusals +
                     "); set XDG_RUNTIME_DIR to a directory that only you may write to";
    return result;
  }
  const std::string path = MutexLockPath(*directory.path, name);
  // The lock file stays when the mutex goes: removing it could let two
  // processes lock two different files under one name.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    result.error = ERROR_ACCESS_DENIED;
    result.problem = "its file " + path + " cannot be opened (" + std::strerror(errno) + ")";
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
    ::close(fd);
    result.error = ERROR_ACCESS_DENIED;
    result.problem = "its file " + path + " is not a plain file of this user";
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
    result.problem = "its file " + path + " cannot be locked (" + std::strerror(lockError) + ")";
  }
  return result;
}

}  // namespace winapi
