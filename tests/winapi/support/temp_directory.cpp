/*
 * Creates and removes the per-test directory, and sets the environment and working directory for a
 * scope; each guard saves the old state in its constructor and puts it back in its destructor.
 */
#include "temp_directory.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include <gtest/gtest.h>

namespace testsupport {

TempDirectory::TempDirectory() {
  // Short, under /tmp: socket paths inside it must fit a socket address.
  char pattern[] = "/tmp/bkw-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty, which the destructor reads
  // as nothing to remove.
  if (::mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // getenv gives null for an unset variable, so had_ tells an empty value apart from no value, and
  // the destructor unsets rather than sets empty.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedWorkingDirectory::ScopedWorkingDirectory(const std::string& path)
    : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path);
}

ScopedWorkingDirectory::~ScopedWorkingDirectory() {
  std::error_code ignored;
  // The error is swallowed because a destructor that throws would end the program.
  std::filesystem::current_path(old_, ignored);
}

}  // namespace testsupport
