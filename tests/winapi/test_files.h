// Small file helpers for the tests of paths, files and libraries.
#pragma once

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace testsupport {

inline void WriteFile(const std::string& path, const std::string& content = "content") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << content;
}

// The names in `directory`, for checking that nothing else changed.
inline std::set<std::string> Listing(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace testsupport
