// What the installation tests share: cmake --install of this very build into
// a temporary prefix, commands run to their end, and the environment of a
// start from a terminal that can reach neither this machine's drives nor its
// system bus.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "temp_directory.h"

namespace installtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr auto kTimeout = 120s;

struct Outcome {
  std::optional<int> exitCode;
  std::string output;
};

// Runs a command to its end with its standard error joined to its output and
// its standard input closed (a question takes the answer that starts nothing).
// `umask` is the file mode mask the command runs under.
Outcome RunToEnd(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env = {},
                 const std::string& workingDirectory = "", const std::string& umask = "");

// cmake --install of the build into `prefix`.
Outcome Install(const std::string& prefix, const std::string& umask = "");

bool Executable(const fs::path& path);
std::string Read(const fs::path& path);

// The value of `key` in the desktop file's main group, as written.
std::string DesktopValue(const fs::path& desktopFile, const std::string& key);

// The arguments of a desktop file's Exec value, as a menu reads them: the
// string escapes (\\, \s, \n, \t, \r) undone first, then the Exec quoting
// (double quotes; inside them \", \`, \$ and \\), %% as %. Empty when the
// value breaks those rules.
std::optional<std::vector<std::string>> ExecArguments(const std::string& value);

class Installed : public ::testing::Test {
 protected:
  void SetUp() override;

  // The environment of a start from a terminal without a display. The real
  // drives' manager sees an empty sysfs, and the system bus is a socket that
  // does not exist: nothing reaches this machine's drives or its logind.
  std::map<std::string, std::optional<std::string>> Environment() const;

  // A stand-in for the real-drive manager that leaves a mark when loaded.
  void PlaceMarkingManager();
  // The simulator in place of the real-drive manager, for whole runs started
  // as the menu and `burnkit` start them.
  void PlaceSimulatorAsRealDriveManager();

  std::string DesktopFile() const { return prefix_ + "/share/applications/burnkit.desktop"; }

  testsupport::TempDirectory dir_;
  std::string prefix_ = dir_ / "prefix with blank";
  std::string runtime_ = dir_ / "run";
  std::string trace_ = dir_ / "trace.jsonl";
  std::string sgTrace_ = dir_ / "sg-trace.jsonl";
  std::string marker_ = dir_ / "loaded";
  std::string sysfs_ = dir_ / "sysfs";
  std::string dev_ = dir_ / "dev";
};

}  // namespace installtest
