/*
 * Turns a path written with either separator into an existing native path, one component at a
 * time. A component is kept as written when it exists, else it is replaced by a case-insensitive
 * match in its directory.
 */
#include "winapi/windows_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

#include "winapi/object_names.h"

namespace winapi {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (IsSeparator(c)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// The entry of `directory` whose name equals `name` without regard to case.
std::optional<std::string> FindIgnoringCase(const std::string& directory, const std::string& name) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return std::nullopt;
  const std::string wanted = FoldCase(name);
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(listing)) {
    std::string candidate = entry->d_name;
    if (FoldCase(candidate) == wanted && (!best || candidate < *best)) best = candidate;
  }
  ::closedir(listing);
  return best;
}

}  // namespace

std::optional<std::string> ResolveWindowsPath(const char* path) {
  if (path == nullptr || path[0] == '\0') return std::nullopt;
  const std::string text = path;
  if (text.size() >= 2 && text[1] == ':') return std::nullopt;  // a drive letter
  if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1])) return std::nullopt;

  const bool absolute = IsSeparator(text[0]);
  // A relative path starts from ".", so "sub\\File.dll" with only sub/file.dll present resolves to
  // "./sub/file.dll".
  std::string resolved = absolute ? "" : ".";
  for (const std::string& part : Components(text)) {
    if (part == ".") continue;
    const std::string directory = resolved.empty() ? "/" : resolved;
    // ".." is appended without a lookup, and a name that exists as written is kept before any
    // case-insensitive search runs.
    if (part == ".." || Exists(resolved + "/" + part)) {
      resolved += "/" + part;
    } else if (auto match = FindIgnoringCase(directory, part)) {
      resolved += "/" + *match;
    } else {
      return std::nullopt;
    }
  }
  // A path with no components left, such as "\\", resolves to "/".
  return resolved.empty() ? "/" : resolved;
}

}  // namespace winapi
