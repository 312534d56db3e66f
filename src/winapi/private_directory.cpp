#include "winapi/private_directory.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

namespace {

// Makes `path` if it is missing and accepts it only when it is private: mode
// exactly 0700 for the directory we own alone, so that a directory someone
// else prepared with a wider mode is refused rather than trusted.
std::optional<std::string> OwnDirectory(const std::string& path, uid_t uid) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    return std::nullopt;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 07777) != 0700) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

bool IsPrivateDirectory(const std::string& path, uid_t uid) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<std::string> PrivateDirectory(const char* runtimeDir, const std::string& tmpRoot,
                                            uid_t uid) {
  // The runtime directory must be private itself: inside a directory others
  // may write to, our subdirectory could be renamed away and replaced.
  if (runtimeDir != nullptr && runtimeDir[0] == '/' && IsPrivateDirectory(runtimeDir, uid)) {
    if (auto dir = OwnDirectory(std::string(runtimeDir) + "/burnkit", uid)) return dir;
  }
  // /tmp is sticky: nobody else can rename or remove a directory we own there.
  return OwnDirectory(tmpRoot + "/burnkit-" + std::to_string(uid), uid);
}

std::optional<std::string> PrivateDirectory() {
  return PrivateDirectory(std::getenv("XDG_RUNTIME_DIR"), "/tmp", ::getuid());
}

}  // namespace winapi
