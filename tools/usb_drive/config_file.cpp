/*
 * Reads a named configuration file, opening it with this process's own ids or, under sudo as root,
 * with the sudo user's uid, gid and groups, which are switched in only around the open call and
 * then put back. The open file must be a regular file no larger than the limit; it is then read in
 * chunks into either the whole text or an error line naming the path.
 */
#include "config_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace usbdrive {

namespace {

// Only non-empty, all-digit text counts; an unset variable (null) gives nullopt, and so does
// overflow, where strtoul sets ERANGE.
std::optional<unsigned long> Number(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  errno = 0;
  const unsigned long value = std::strtoul(text, nullptr, 10);
  if (errno != 0) return std::nullopt;
  return value;
}

// The person's groups, as the system knows them; just their own group for
// a user id without an account.
std::vector<gid_t> GroupsOf(const FileReader& reader) {
  // The gid goes in first so that a uid without an account still ends with that one group.
  std::vector<gid_t> groups{reader.gid};
  const passwd* account = ::getpwuid(reader.uid);
  if (account == nullptr) return groups;
  // The first call has room for 64 groups; when it fails, getgrouplist sets count to the number
  // needed, so the buffer is resized and the call made again. A second failure leaves only the
  // gid.
  int count = 64;
  groups.resize(static_cast<std::size_t>(count));
  if (::getgrouplist(account->pw_name, reader.gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(account->pw_name, reader.gid, groups.data(), &count) < 0) count = 0;
  }
  groups.resize(static_cast<std::size_t>(count));
  if (groups.empty()) groups.push_back(reader.gid);
  return groups;
}

// Opens the file with the person's effective ids and groups, then takes
// this process's own back. Done while this process has one thread: the ids are the
// process's.
int OpenAs(const std::string& path, const FileReader& reader, int& error) {
  const uid_t euid = ::geteuid();
  const gid_t egid = ::getegid();
  // getgroups with a zero size returns the count, which sizes the buffer for the groups restored
  // afterwards.
  std::vector<gid_t> saved(static_cast<std::size_t>(::getgroups(0, nullptr)));
  if (::getgroups(static_cast<int>(saved.size()), saved.data()) < 0) saved.clear();
  const std::vector<gid_t> groups = GroupsOf(reader);
  int fd = -1;
  // EPERM stands as the error when an id switch fails, so no stale errno is reported.
  error = EPERM;
  // Groups and gid change before the uid, because once the effective uid is no longer root the
  // process can change neither; the restore afterwards takes the uid back first for the same
  // reason.
  if (::setgroups(groups.size(), groups.data()) == 0 && ::setegid(reader.gid) == 0 && ::seteuid(reader.uid) == 0) {
    // O_NONBLOCK keeps open from waiting on a FIFO without a writer; the file-type check below
    // refuses it.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    error = errno;
  }
  // Without root's ids back nothing that follows could work; never go on
  // half-dropped.
  if (::seteuid(euid) != 0 || ::setegid(egid) != 0 || ::setgroups(saved.size(), saved.data()) != 0) std::abort();
  return fd;
}

}  // namespace

std::optional<FileReader> PersonWhoRanSudo() {
  // Only a root process has another person's rights to take on; a SUDO_UID of 0 means root ran
  // sudo, and the process keeps its own rights.
  if (::geteuid() != 0) return std::nullopt;
  const auto uid = Number(std::getenv("SUDO_UID"));
  if (!uid || *uid == 0) return std::nullopt;
  const auto gid = Number(std::getenv("SUDO_GID"));
  FileReader reader;
  reader.uid = static_cast<uid_t>(*uid);
  // Without a group of theirs, one that gives nothing: the "nogroup" group.
  reader.gid = static_cast<gid_t>(gid ? *gid : 65534);
  return reader;
}

FileText ReadConfigurationFile(const std::string& path, const std::optional<FileReader>& reader, std::size_t limit) {
  FileText result;
  int error = 0;
  int fd = -1;
  if (reader) {
    fd = OpenAs(path, *reader, error);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    error = errno;
  }
  if (fd < 0) {
    result.error = path + ": " + std::strerror(error);
    // The suffix tells the reader that the refusal came from the sudo user's rights, not root's.
    if (reader) result.error += " (read with the rights of user " + std::to_string(reader->uid) + ", who ran sudo)";
    return result;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    result.error = path + ": not a plain file";
    return result;
  }
  // The size is checked before reading, and the read loop checks again because the file can grow
  // meanwhile.
  if (static_cast<std::size_t>(status.st_size) > limit) {
    ::close(fd);
    result.error = path + ": larger than " + std::to_string(limit) + " bytes; not a configuration";
    return result;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = path + ": " + std::strerror(errno);
      // Partial text is dropped, so an error never comes back with part of the file.
      result.text.clear();
      break;
    }
    if (n == 0) break;
    if (result.text.size() + static_cast<std::size_t>(n) > limit) {
      result.error = path + ": larger than " + std::to_string(limit) + " bytes; not a configuration";
      result.text.clear();
      break;
    }
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

}  // namespace usbdrive
