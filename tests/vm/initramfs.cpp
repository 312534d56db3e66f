/*
 * Builds an initramfs in memory as entries kept in insertion order, each holding a path, a mode
 * and its data. Every add method skips a path that is already present and first adds any missing
 * parent directories, so each directory comes before its contents. Write then streams one newc
 * header, name and padded data per entry, numbering inodes from 1, and ends with the TRAILER!!!
 * entry.
 */
#include "initramfs.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace burnkit::vm {

namespace {

// newc aligns the header and name, and then the data, to 4 bytes.
void Pad(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

void Header(std::string& out, unsigned inode, unsigned mode, std::size_t size, const std::string& name) {
  // The header is 6 magic characters plus 13 fields of 8 hex digits, 110 in all; the 111th byte
  // holds the terminating NUL that snprintf writes.
  char header[111];
  // The fields are inode, mode, uid, gid, nlink=1, mtime, file size, four device numbers, the name
  // size including its NUL, and the checksum.
  std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X", inode, mode, 0u,
                0u, 1u, 0u, static_cast<unsigned>(size), 0u, 0u, 0u, 0u, static_cast<unsigned>(name.size() + 1), 0u);
  out.append(header, 110);
  out += name;
  out.push_back('\0');
  // The string is padded from its own start, which matches file alignment because each entry
  // starts on a 4-byte boundary.
  Pad(out);
}

std::string Parent(const std::string& path) {
  const auto slash = path.rfind('/');
  // "/a/b" gives "/a", while "/a" and "a" give an empty string, so the root is never added.
  return slash == std::string::npos || slash == 0 ? std::string{} : path.substr(0, slash);
}

}  // namespace

std::string ReadHostFile(const std::string& path, bool& ok) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  ok = static_cast<bool>(file);
  if (!ok) return {};
  // In one read: the guests carry the program with Qt, some hundred megabytes.
  std::string contents(static_cast<std::size_t>(file.tellg()), '\0');
  file.seekg(0);
  file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  ok = static_cast<bool>(file);
  return contents;
}

bool Initramfs::Has(const std::string& path) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == path; });
}

void Initramfs::AddParents(const std::string& path) {
  const std::string parent = Parent(path);
  // The recursion runs before push_back, so "/a/b/c" adds "/a" and then "/a/b".
  if (parent.empty() || Has(parent)) return;
  AddParents(parent);
  entries_.push_back({parent, 040755, {}});
}

void Initramfs::AddDirectory(const std::string& path) {
  if (Has(path)) return;
  AddParents(path);
  entries_.push_back({path, 040755, {}});
}

void Initramfs::AddFile(const std::string& path, const std::string& contents, bool executable) {
  // The first add for a path wins, and later contents for the same path are dropped.
  if (Has(path)) return;
  AddParents(path);
  entries_.push_back({path, executable ? 0100755u : 0100644u, contents});
}

bool Initramfs::AddHostFile(const std::string& path, const std::string& hostPath, bool executable) {
  bool ok = false;
  std::string contents = ReadHostFile(hostPath, ok);
  if (!ok) return false;
  AddFile(path, contents, executable);
  return true;
}

void Initramfs::AddSymlink(const std::string& path, const std::string& target) {
  if (Has(path)) return;
  AddParents(path);
  // newc stores a link's target as its file data.
  entries_.push_back({path, 0120777, target});
}

bool Initramfs::AddLibrariesOf(const std::string& hostPath, std::vector<std::string>& libraryDirectories) {
  const std::string command = "ldd '" + hostPath + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return false;
  char line[1024];
  bool any = false;
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream words(line);
    std::string first, arrow, path;
    words >> first >> arrow;
    // "libfoo.so.1 => /lib/.../libfoo.so.1 (0x...)" or "/lib64/ld-linux-x86-64.so.2 (0x...)".
    if (arrow == "=>") words >> path;
    else if (!first.empty() && first[0] == '/') path = first;
    // A line such as "libx.so => not found" gives "not" here, which is skipped.
    if (path.empty() || path[0] != '/') continue;
    // Each library keeps its host path; the first unreadable one stops the loop, and libraries
    // already added stay.
    if (!AddHostFile(path, path, true)) return false;
    const std::string directory = Parent(path);
    if (std::find(libraryDirectories.begin(), libraryDirectories.end(), directory) == libraryDirectories.end())
      libraryDirectories.push_back(directory);
    any = true;
  }
  // The result is false when ldd named no absolute path.
  return any;
}

bool Initramfs::Write(const std::string& hostPath) const {
  std::ofstream file(hostPath, std::ios::binary);
  // Entry by entry: the archive may hold a few hundred megabytes.
  std::string header;
  unsigned inode = 1;
  auto put = [&](const Entry& entry, unsigned number) {
    header.clear();
    // Archive names carry no leading slash.
    Header(header, number, entry.mode, entry.data.size(), entry.path.substr(1));
    file.write(header.data(), static_cast<std::streamsize>(header.size()));
    file.write(entry.data.data(), static_cast<std::streamsize>(entry.data.size()));
    static const char zeros[4] = {};
    // Pads the data to 4 bytes: a size of 5 gets 3 zeros and a size of 8 gets none.
    file.write(zeros, static_cast<std::streamsize>((4 - entry.data.size() % 4) % 4));
  };
  for (const Entry& entry : entries_) put(entry, inode++);
  put(Entry{"/TRAILER!!!", 0, {}}, inode);
  // If the file failed to open, every write is a no-op and this returns false.
  return static_cast<bool>(file);
}

}  // namespace burnkit::vm
