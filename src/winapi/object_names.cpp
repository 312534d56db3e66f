/*
 * Turns a window title or mutex name into a file name in the private directory: safe bytes stay,
 * others become %XX, and a result too long for a socket address becomes a hash. Titles pass
 * through FoldCase first; mutex names stay as given. Overloads without a directory give nothing
 * when PrivateDirectory has none.
 */
#include "winapi/object_names.h"

#include <cstdint>
#include <cstdio>
#include <sys/un.h>

#include "winapi/private_directory.h"

namespace winapi {

namespace {

bool KeepsItsForm(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

std::string Hex(std::uint64_t value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  // Fills from the last digit back, four bits per step: Hex(0x2f, 2) gives "2f".
  for (int i = digits - 1; i >= 0; --i, value >>= 4) {
    text[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 0xF];
  }
  return text;
}

// FNV-1a: stable across builds and processes, which is all a file name needs.
std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// sun_path holds the path and its terminating zero.
constexpr std::size_t kLongestSocketPath = sizeof(sockaddr_un{}.sun_path) - 1;

}  // namespace

std::string ObjectFileName(const std::string& directory, const std::string& prefix,
                           const std::string& name) {
  std::string file = prefix;
  for (unsigned char c : name) {
    if (KeepsItsForm(c)) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += Hex(c, 2);
    }
  }
  // The 1 is the slash; with a 108-byte sun_path, as on Linux, a 20-byte directory leaves 86 bytes
  // for the file.
  if (directory.size() + 1 + file.size() > kLongestSocketPath || file.size() > 255) {
    // Escaped names never hold '#', so a hashed name cannot equal an escaped one.
    file = prefix + "#" + Hex(Fnv1a(name), 16);
  }
  return file;
}

std::string WindowSocketPath(const std::string& directory, const std::string& title) {
  return directory + "/" + ObjectFileName(directory, "window-", FoldCase(title));
}

std::optional<std::string> WindowSocketPath(const std::string& title) {
  auto directory = PrivateDirectory();
  if (!directory) return std::nullopt;
  return WindowSocketPath(*directory, title);
}

std::string MutexLockPath(const std::string& directory, const std::string& name) {
  return directory + "/" + ObjectFileName(directory, "mutex-", name);
}

std::optional<std::string> MutexLockPath(const std::string& name) {
  auto directory = PrivateDirectory();
  if (!directory) return std::nullopt;
  return MutexLockPath(*directory, name);
}

}  // namespace winapi
