/*
 * Reads a configuration file on POSIX systems. The path is walked for the effective user,
 * following a final link, and only a plain file is opened. The file is read up to a fixed cap, and
 * the result is a reason string, empty on success.
 */
#include "aspi/sim/config_file.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/checked_path.h"

namespace aspisim {

std::string ReadConfigFile(const std::string& path, std::string& text) {
  text.clear();
  const uid_t user = ::geteuid();
  checkedpath::Place place = checkedpath::Walk(path, user, checkedpath::LastLink::Follow);
  struct stat info {};
  checkedpath::Descriptor file;
  if (place.Reached()) file = checkedpath::OpenPlainFile(place, user, info);
  if (!file.Valid()) {
    // A refusal from the walk is reported ahead of the errno text left in place.error.
    if (!place.refusal.empty()) return place.refusal;
    return std::string("cannot be read: ") + std::strerror(place.error);
  }
  // One byte more than allowed tells a file that is too large, whatever its
  // size said when it was opened.
  std::string read(kMaxConfigFileSize + 1, '\0');
  std::size_t length = 0;
  while (length < read.size()) {
    const ssize_t got = ::read(file.Get(), read.data() + length, read.size() - length);
    // A read interrupted by a signal is retried.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::string("cannot be read: ") + std::strerror(errno);
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  // The buffer holds one byte past the limit, so filling it means the file had more.
  if (length > kMaxConfigFileSize)
    return "larger than " + std::to_string(kMaxConfigFileSize) + " bytes, not a configuration";
  read.resize(length);
  text = std::move(read);
  return {};
}

}  // namespace aspisim
