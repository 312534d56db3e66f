// A whole update through the installed program, the restart accepted: the
// program deletes "Wnaspi32.dll" in its current directory and asks logind for
// the restart. The installation must come through whole, however the program
// was started, so that the next start finds its manager again. logind is a
// stand-in on a private bus of the test: the request never reaches this
// machine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "bus_peer.h"
#include "install_fixture.h"
#include "private_bus.h"
#include "pty_process.h"

namespace installtest {
namespace {

// A whole update waits ten ticks of a second for the drive, and more.
constexpr auto kRunTimeout = 180s;

constexpr char kAdministratorQuestion[] =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
constexpr char kCompletionQuestion[] = "The device update has completed successfully.";
constexpr char kYesNo[] = "Answer: y Yes (Enter), n No (Esc)";
constexpr char kNoDevice[] = "No device is recognized!";

// Every file and directory under `root` with its kind, mode, size and inode:
// a file deleted, replaced or changed shows in the difference.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    entries[fs::relative(entry.path(), root).string()] =
        std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " + std::to_string(info.st_ino);
  }
  return entries;
}

struct StartWay {
  const char* name;
  // The command as it is started, given the prefix and the desktop file.
  std::vector<std::string> (*command)(const std::string& prefix, const std::string& desktopFile);
  bool realDriveManager;  // starts with lib/burnkit/sg's manager
};

std::ostream& operator<<(std::ostream& out, const StartWay& way) { return out << way.name; }

class CompletedUpdate : public Installed, public ::testing::WithParamInterface<StartWay> {};

TEST_P(CompletedUpdate, WithTheRestartAcceptedLeavesTheInstallationWhole) {
  if (!fs::exists(testsupport::kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  testsupport::PrivateBus bus(dir_);
  ASSERT_TRUE(bus.ready());
  auto logind = BusPeer("logind", bus.address());
  ASSERT_EQ(logind->ReadLine(kTimeout), "ready");

  // The menu and `burnkit` start on lib/burnkit/sg; the simulated drive stands
  // in for a real one there (the check that the real manager is installed
  // there is a test of its own).
  if (GetParam().realDriveManager) PlaceSimulatorAsRealDriveManager();
  const auto before = Snapshot(prefix_);
  ASSERT_TRUE(before.count("lib/burnkit/sg/wnaspi32.dll"));
  ASSERT_TRUE(before.count("lib/burnkit/sim/wnaspi32.dll"));

  auto env = Environment();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
  std::vector<std::string> command = GetParam().command(prefix_, DesktopFile());
  ASSERT_FALSE(command.empty());
  command.push_back("--text");
  terminaltest::PtyProcess program({command, env, dir_.path()});
  const auto found = program.WaitForAny({kAdministratorQuestion, kNoDevice}, kRunTimeout);
  ASSERT_TRUE(found) << program.Screen();
  ASSERT_EQ(found->first, 0u) << "the drive is found\n" << program.Screen();
  program.Type("y");
  auto at = program.WaitFor("[u] Update  [e] Exit", kRunTimeout, found->second);
  ASSERT_TRUE(at) << program.Screen();
  program.Type("u");
  at = program.WaitFor(kCompletionQuestion, kRunTimeout, *at);
  ASSERT_TRUE(at) << program.Screen();
  ASSERT_TRUE(program.WaitFor(kYesNo, kRunTimeout, *at)) << program.Screen();
  program.Type("y");  // the restart
  ASSERT_EQ(program.WaitForExit(kRunTimeout), 0) << program.Screen();

  // The restart was asked for (of the stand-in), after the run's lock on sleep
  // and shutdown.
  std::vector<std::string> asked;
  while (auto line = logind->ReadLine(5s)) {
    asked.push_back(*line);
    if (line->rfind("reboot", 0) == 0) break;
  }
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "reboot interactive=true signature=b") << ::testing::PrintToString(asked);

  // Nothing of the installation went with the deleted file.
  EXPECT_EQ(Snapshot(prefix_), before);

  // What the program deleted was the link in the directory of this run,
  // which is left empty.
  std::vector<fs::path> runDirectories;
  for (const auto& entry : fs::directory_iterator(runtime_)) {
    if (entry.path().filename().string().rfind("burnkit-run.", 0) == 0) runDirectories.push_back(entry.path());
  }
  ASSERT_EQ(runDirectories.size(), 1u) << "one run, one directory";
  EXPECT_TRUE(fs::is_empty(runDirectories.front())) << "the link to the manager was deleted";

  // The next start finds its manager again.
  const std::vector<std::string> again = [&] {
    auto next = GetParam().command(prefix_, DesktopFile());
    next.push_back("--text");
    return next;
  }();
  fs::remove(trace_);
  const Outcome next = RunToEnd(again, Environment(), dir_.path());
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_NE(next.output.find(kAdministratorQuestion), std::string::npos) << "the drive is found\n" << next.output;
  EXPECT_EQ(next.output.find(kNoDevice), std::string::npos) << next.output;
}

std::vector<std::string> BurnkitSim(const std::string& prefix, const std::string&) {
  return {prefix + "/bin/burnkit-sim"};
}
// The menu entry starts `burnkit`, so this row covers both.
std::vector<std::string> MenuEntry(const std::string&, const std::string& desktopFile) {
  return ExecArguments(DesktopValue(desktopFile, "Exec")).value_or(std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Installed, CompletedUpdate,
                         ::testing::Values(StartWay{"BurnkitSim", &BurnkitSim, false},
                                           StartWay{"MenuEntry", &MenuEntry, true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace installtest
