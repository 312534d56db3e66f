#include "aspi/front/trace_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/checked_path.h"

namespace aspifront {

std::string OpenTraceFile(const std::string& path, std::FILE*& file) {
  // A trace is often named in a shared directory such as /tmp, where another
  // user may have put a link or a file of that name first, to have ours
  // written over something of theirs, or of root's. So the directories and
  // links on the way are walked and checked one by one, and the file is made
  // in the very directory that was checked; a link by the trace's own name is
  // not followed, a file is truncated only once it is known to be our own
  // plain file, and a pipe does not hold the open until somebody reads it.
  const checkedpath::Place place = checkedpath::Walk(path, ::geteuid(), checkedpath::LastLink::Stay);
  if (!place.Reached()) return place.refusal.empty() ? std::strerror(place.error) : place.refusal;
  const int fd = ::openat(place.directory.Get(), place.name.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == ELOOP) return "it is a symbolic link, which is not followed";
    if (errno == ENXIO) return "it is not a regular file";
    return std::strerror(errno);
  }
  std::string problem;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    problem = "it is not a regular file";
  } else if (info.st_uid != ::geteuid()) {
    problem = "it belongs to user " + std::to_string(info.st_uid) + ", not to you";
  } else if (info.st_nlink > 1) {
    problem = "it has other names (hard links), which would be written too";
  } else if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    problem = std::strerror(errno);
  } else if ((file = ::fdopen(fd, "w")) == nullptr) {
    problem = std::strerror(errno);
  }
  if (problem.empty()) return {};
  ::close(fd);
  return problem;
}

}  // namespace aspifront
