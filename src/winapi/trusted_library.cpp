#include "winapi/trusted_library.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace winapi {

namespace {

// As the kernel's own limit on the links of one path.
constexpr int kMostLinks = 40;

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Who else than root and `user` could change what `info` describes; empty
// when nobody could.
std::string OthersMayChange(const struct stat& info, uid_t user, const std::string& what) {
  if (info.st_uid != 0 && info.st_uid != user)
    return what + " belongs to user " + std::to_string(info.st_uid) + ", neither root nor you";
  if ((info.st_mode & S_IWOTH) != 0) return "any user may write to " + what + " (mode " + Mode(info.st_mode) + ")";
  if ((info.st_mode & S_IWGRP) != 0)
    return "the members of group " + std::to_string(info.st_gid) + " may write to " + what + " (mode " +
           Mode(info.st_mode) + ")";
  return {};
}

}  // namespace

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string absolute = cwd;
  std::free(cwd);
  if (absolute != "/") absolute += '/';
  return absolute + relative;
}

std::string UntrustedLibraryReason(const std::string& path, uid_t user) {
  const std::string named = AbsolutePath(path);
  std::string current = named;
  for (int links = 0; links <= kMostLinks; ++links) {
    // Whoever may write to the directory may put another file (or link) in
    // place of this one.
    const std::string directory = DirectoryOf(current);
    struct stat held {};
    if (::stat(directory.c_str(), &held) != 0) return {};
    std::string why = OthersMayChange(held, user, "its directory " + directory);
    struct stat info {};
    if (why.empty()) {
      if (::lstat(current.c_str(), &info) != 0) return {};
      if (S_ISLNK(info.st_mode)) {
        const std::string target = ReadLink(current);
        if (target.empty()) return {};
        current = target[0] == '/' ? target : directory + "/" + target;
        continue;
      }
      // Opening a pipe or a device to load it could wait for ever, and
      // nothing but a file is a library.
      if (!S_ISREG(info.st_mode)) why = "it is not a regular file";
    }
    if (why.empty()) why = OthersMayChange(info, user, "it");
    if (why.empty()) return {};
    return current == named ? why : "it leads to " + current + ", and " + why;
  }
  return "it is a chain of more than " + std::to_string(kMostLinks) + " symbolic links";
}

}  // namespace winapi
