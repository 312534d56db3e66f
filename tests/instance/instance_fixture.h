// What the single-instance tests share: a private runtime directory (so the
// copies find only each other), a working directory per copy, and starting
// copies with that environment.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_directory.h"
#include "winapi/window_protocol.h"

namespace instancetest {

using namespace std::chrono_literals;

// Generous: a copy under the sanitizers on a busy machine starts slowly.
inline constexpr auto kStartTimeout = 60s;

inline constexpr char kTitle[] = "ZOV Rembrick";
inline constexpr char kMainWindowCaption[] = " BurnkitXR v4.7";
// The lock the program takes at start, for as long as it runs.
inline constexpr char kStartLockName[] = "zov_rembrick.single_instance";

class InstanceTest : public ::testing::Test {
 protected:
  InstanceTest();

  // A directory for one copy to start in.
  std::string WorkingDirectory(const std::string& name);
  // Starts `argv` in `workingDirectory` with this test's runtime directory.
  std::unique_ptr<testsupport::ChildProcess> Start(std::vector<std::string> argv,
                                                   const std::string& workingDirectory,
                                                   std::map<std::string, std::optional<std::string>> env = {});
  // Polls the copy registered under `title` until it answers (bounded).
  std::optional<winapi::RunningCopyStatus> AwaitRunningCopy(const std::string& title);
  // A working directory whose wnaspi32.dll, when loaded, leaves behind the
  // file that BURNKIT_TEST_LOAD_MARKER names.
  std::string DirectoryWithLoadMarker(const std::string& name);

  testsupport::TempDirectory root;
  std::string runtime;
  std::unique_ptr<testsupport::ScopedEnv> env;
};

}  // namespace instancetest
