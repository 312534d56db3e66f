// Walking a path to a file that is loaded, read or written, one name at a
// time from a held directory, so that the place that was checked is the place
// that is used. Resolving a path twice (once to check, once to open) lets
// whoever may rename entries on the way swap a directory between the two, so
// every directory and link from the start of the walk is held to one rule and
// the caller opens the last name in the very directory that was checked:
//
// - A directory belongs to root or to the user. One that others may write to
//   is passed through only when it is sticky (as /tmp): then nobody else may
//   rename or remove what is ours in it, and only an entry of root's or the
//   user's is taken from it.
// - A symbolic link belongs to root or to the user (whoever owns a link chose
//   where it leads), and is followed by this walk, never by the kernel; at
//   most 40 of them, as the kernel allows.
//
// Header only, so that the program and the manager modules (which export
// nothing but their two entry points) share one walk.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace checkedpath {

// As the kernel's own limit on the links of one path.
inline constexpr int kMostLinks = 40;

// A file descriptor closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

inline bool RootOrUser(uid_t owner, uid_t user) { return owner == 0 || owner == user; }

inline std::string NotRootNorUser(uid_t owner, const std::string& what) {
  return what + " belongs to user " + std::to_string(owner) + ", neither root nor you";
}

// Who else than root and `user` could change what `info` describes; empty
// when nobody could. `what` names it in the answer.
inline std::string OthersMayChange(const struct stat& info, uid_t user, const std::string& what) {
  if (!RootOrUser(info.st_uid, user)) return NotRootNorUser(info.st_uid, what);
  if ((info.st_mode & S_IWOTH) != 0) return "any user may write to " + what + " (mode " + Mode(info.st_mode) + ")";
  if ((info.st_mode & S_IWGRP) != 0)
    return "the members of group " + std::to_string(info.st_gid) + " may write to " + what + " (mode " +
           Mode(info.st_mode) + ")";
  return {};
}

// A directory that others may write to but whose entries only their owners
// may rename or remove.
inline bool SharedSticky(const struct stat& info) {
  return (info.st_mode & S_ISVTX) != 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Where a walk ended: the directory that holds the last name, held open, and
// that name, not yet opened.
struct Place {
  Descriptor directory;       // O_PATH; invalid when the walk stopped
  struct stat directoryInfo{};
  std::string directoryPath;  // as walked, every link resolved
  std::string name;
  // Why the walk stopped (the trust rule), in words after "<path>: ".
  std::string refusal;
  // Or the system's reason (ENOENT, EACCES, ENOTDIR, ...); 0 when none.
  int error = 0;
  bool linked = false;  // a link was followed on the way

  bool Reached() const { return directory.Valid(); }
  std::string Path() const { return directoryPath + (directoryPath == "/" ? "" : "/") + name; }
  // A refusal about the last name itself, in the shape of the walk's own:
  // after a link, it says where the link led.
  std::string Refuse(const std::string& why) const { return linked ? "it leads to " + Path() + ", and " + why : why; }
};

enum class LastLink {
  Follow,  // the last name may be a link of root's or the user's, followed
  Stay,    // the last name is handed back as it is, link or not
};

namespace detail {

inline std::string Join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

inline std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The names of `path` in order, empty ones and "." left out.
inline std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = end + 1;
  }
  return names;
}

inline std::string ReadLink(int link) {
  std::string target(256, '\0');
  for (;;) {
    // An O_PATH descriptor of the link itself, read with an empty name.
    const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

inline std::string CurrentDirectory() {
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return ".";
  std::string directory = cwd;
  std::free(cwd);
  return directory;
}

}  // namespace detail

// Walks `path` (relative to the current directory unless absolute) for
// `user`, up to the directory that holds its last name. A refusal in the
// answer says which directory or link broke the rule.
inline Place Walk(const std::string& path, uid_t user, LastLink last) {
  Place place;
  std::deque<std::string> names = detail::Names(path);
  const bool absolute = !path.empty() && path[0] == '/';
  Descriptor directory(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string directoryPath = absolute ? "/" : detail::CurrentDirectory();
  struct stat directoryInfo {};
  // Where the walk is headed, for a refusal after a link.
  const auto heading = [&] {
    std::string text = directoryPath;
    for (const std::string& name : names) text = detail::Join(text, name);
    return text;
  };
  const auto stop = [&](std::string why) {
    place.refusal = place.linked ? "it leads to " + heading() + ", and " + why : std::move(why);
    return std::move(place);
  };
  const auto fail = [&](int error) {
    place.error = error;
    return std::move(place);
  };
  if (!directory.Valid() || ::fstat(directory.Get(), &directoryInfo) != 0) return fail(errno);
  if (names.empty()) return fail(EISDIR);

  int links = 0;
  while (!names.empty()) {
    const std::string name = names.front();
    const bool lastName = names.size() == 1;
    if (name == "..") {
      names.pop_front();
      // The parent as it is now, checked on its own like any directory.
      Descriptor parent(::openat(directory.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent.Valid() || ::fstat(parent.Get(), &directoryInfo) != 0) return fail(errno);
      directory = std::move(parent);
      directoryPath = detail::Parent(directoryPath);
      if (names.empty()) return fail(EISDIR);
      continue;
    }
    // Whoever may change this directory may change what its entry is.
    const std::string what =
        lastName ? "its directory " + directoryPath : "the directory " + directoryPath + " on its way";
    if (!RootOrUser(directoryInfo.st_uid, user)) return stop(NotRootNorUser(directoryInfo.st_uid, what));
    if (!SharedSticky(directoryInfo)) {
      if (std::string why = OthersMayChange(directoryInfo, user, what); !why.empty()) return stop(why);
    }
    if (lastName && last == LastLink::Stay) break;

    Descriptor entry(::openat(directory.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!entry.Valid()) {
      if (lastName && errno == ENOENT) break;  // the caller says what a missing file means
      return fail(errno);
    }
    if (::fstat(entry.Get(), &info) != 0) return fail(errno);
    if (S_ISLNK(info.st_mode)) {
      const std::string linkPath = detail::Join(directoryPath, name);
      if (!RootOrUser(info.st_uid, user)) return stop(NotRootNorUser(info.st_uid, "the link " + linkPath));
      if (++links > kMostLinks) return stop("it is a chain of more than " + std::to_string(kMostLinks) + " symbolic links");
      const std::string target = detail::ReadLink(entry.Get());
      if (target.empty()) return fail(errno != 0 ? errno : EINVAL);
      names.pop_front();
      std::deque<std::string> targetNames = detail::Names(target);
      names.insert(names.begin(), targetNames.begin(), targetNames.end());
      place.linked = true;
      if (target[0] == '/') {
        directory.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        directoryPath = "/";
        if (!directory.Valid() || ::fstat(directory.Get(), &directoryInfo) != 0) return fail(errno);
      }
      if (names.empty()) return fail(EISDIR);  // a link to "/"
      continue;
    }
    if (lastName) break;
    if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
    // Its owner and mode are checked at the next step, before anything in it
    // is opened.
    directory = std::move(entry);
    directoryInfo = info;
    directoryPath = detail::Join(directoryPath, name);
    names.pop_front();
  }
  place.directory = std::move(directory);
  place.directoryInfo = directoryInfo;
  place.directoryPath = std::move(directoryPath);
  place.name = names.front();
  return place;
}

// Opens the last name of `place` for reading, only when it is a plain file:
// a pipe or a device is refused before it is opened, so that nothing blocks
// on it or wakes it. `info` gets the file's status. In a sticky shared
// directory the file must be root's or the user's: anybody could have made it
// there first. An invalid descriptor comes back with `place.refusal` or
// `place.error` set.
inline Descriptor OpenPlainFile(Place& place, uid_t user, struct stat& info) {
  Descriptor entry(::openat(place.directory.Get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.Valid() || ::fstat(entry.Get(), &info) != 0) {
    place.error = errno;
    return {};
  }
  if (!S_ISREG(info.st_mode)) {
    place.refusal = place.Refuse("it is not a regular file");
    return {};
  }
  if (SharedSticky(place.directoryInfo) && !RootOrUser(info.st_uid, user)) {
    place.refusal = place.Refuse(NotRootNorUser(info.st_uid, "it") + ", in a directory any user may write to");
    return {};
  }
  // The descriptor of the very file just checked, now readable: reopening it
  // through /proc would need /proc, and the name in a checked directory can
  // only be changed by root or the user, which the inode comparison covers.
  Descriptor file(::openat(place.directory.Get(), place.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file.Valid() || ::fstat(file.Get(), &opened) != 0) {
    place.error = errno;
    return {};
  }
  if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    place.refusal = place.Refuse("it was replaced while it was being checked");
    return {};
  }
  // Reads block as usual from here on.
  ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
  info = opened;
  return file;
}

}  // namespace checkedpath
