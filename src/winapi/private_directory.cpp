#include "winapi/private_directory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

namespace {

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Makes `path` if it is missing and accepts it only when it is private: mode
// exactly 0700 for the directory we own alone, so that a directory someone
// else prepared with a wider mode is refused rather than trusted. `why` says
// what is wrong with it otherwise.
std::optional<std::string> OwnDirectory(const std::string& path, uid_t uid, std::string& why) {
  if (::mkdir(path.c_str(), 0700) == 0) {
    ::chmod(path.c_str(), 0700);  // whatever the umask took away
  } else if (errno != EEXIST) {
    why = path + " cannot be made (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    why = path + " cannot be examined (" + std::strerror(errno) + ")";
  } else if (S_ISLNK(info.st_mode)) {
    why = path + " is a symbolic link";
  } else if (!S_ISDIR(info.st_mode)) {
    why = path + " is not a directory";
  } else if (info.st_uid != uid) {
    why = path + " belongs to user " + std::to_string(info.st_uid);
  } else if ((info.st_mode & 07777) != 0700) {
    why = path + " has mode " + Mode(info.st_mode) + ", not 0700";
  } else {
    return path;
  }
  return std::nullopt;
}

void Add(std::string& refusals, const std::string& why) {
  if (!refusals.empty()) refusals += "; ";
  refusals += why;
}

}  // namespace

bool IsPrivateDirectory(const std::string& path, uid_t uid) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == uid && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

PrivateDirectoryChoice ChoosePrivateDirectory(const char* runtimeDir, const std::string& userRuntimeRoot,
                                              const std::string& tmpRoot, uid_t uid) {
  PrivateDirectoryChoice choice;
  std::string why;
  // The runtime directory must be private itself: inside a directory others
  // may write to, our subdirectory could be renamed away and replaced.
  std::string tried;
  if (runtimeDir == nullptr || runtimeDir[0] == '\0') {
    Add(choice.refusals, "XDG_RUNTIME_DIR is not set");
  } else if (runtimeDir[0] != '/' || !IsPrivateDirectory(runtimeDir, uid)) {
    Add(choice.refusals, std::string("XDG_RUNTIME_DIR ") + runtimeDir +
                             " is not a directory of this user that only this user may write to");
  } else if ((choice.path = OwnDirectory(std::string(runtimeDir) + "/burnkit", uid, why))) {
    return choice;
  } else {
    Add(choice.refusals, why);
    tried = runtimeDir;
  }
  // The runtime directory logind makes for a user with a session, where the
  // variable did not come along.
  if (!userRuntimeRoot.empty()) {
    const std::string runtime = userRuntimeRoot + "/" + std::to_string(uid);
    struct stat info {};
    if (runtime != tried && ::lstat(runtime.c_str(), &info) == 0) {
      if (!IsPrivateDirectory(runtime, uid)) {
        Add(choice.refusals, runtime + " is not a directory of this user that only this user may write to");
      } else if ((choice.path = OwnDirectory(runtime + "/burnkit", uid, why))) {
        return choice;
      } else {
        Add(choice.refusals, why);
      }
    }
  }
  // /tmp is sticky: nobody else can rename or remove a directory we own there.
  if ((choice.path = OwnDirectory(tmpRoot + "/burnkit-" + std::to_string(uid), uid, why))) return choice;
  Add(choice.refusals, why);
  return choice;
}

PrivateDirectoryChoice ChoosePrivateDirectory() {
  return ChoosePrivateDirectory(std::getenv("XDG_RUNTIME_DIR"), "/run/user", "/tmp", ::getuid());
}

std::optional<std::string> PrivateDirectory(const char* runtimeDir, const std::string& tmpRoot, uid_t uid) {
  return ChoosePrivateDirectory(runtimeDir, "", tmpRoot, uid).path;
}

std::optional<std::string> PrivateDirectory() { return ChoosePrivateDirectory().path; }

}  // namespace winapi
