// cmake --install into a temporary prefix: the files a packaged program has,
// the real-drive manager that really is the one for real drives, a desktop
// file that validates, and launchers (and the menu entry) that start the
// program with the manager it is meant to use.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install_fixture.h"

namespace installtest {
namespace {

constexpr char kValidator[] = "/usr/bin/desktop-file-validate";
constexpr char kNoDevice[] = "No device is recognized!";

TEST_F(Installed, TheProgramItsManagersLaunchersDesktopFileAndIcon) {
  const fs::path prefix = prefix_;
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/burnkit"));
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/start-beside-manager"));
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/sim/wnaspi32.dll"));
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/sg/wnaspi32.dll"));
  EXPECT_TRUE(Executable(prefix / "bin/burnkit"));
  EXPECT_TRUE(Executable(prefix / "bin/burnkit-sim"));
  const std::string icon = Read(prefix / "share/icons/hicolor/scalable/apps/burnkit.svg");
  EXPECT_NE(icon.find("<svg"), std::string::npos);
  EXPECT_NE(icon.find("</svg>"), std::string::npos);

  // The menu starts the program as `burnkit` does, on the real drives.
  EXPECT_EQ(DesktopValue(DesktopFile(), "Exec"), "\"" + prefix_ + "/bin/burnkit\"");
  EXPECT_EQ(DesktopValue(DesktopFile(), "Path"), "") << "the launcher chooses where the program runs";
  EXPECT_EQ(DesktopValue(DesktopFile(), "Icon"), "burnkit");
  EXPECT_EQ(DesktopValue(DesktopFile(), "Terminal"), "false");

  ASSERT_TRUE(fs::exists(kValidator)) << "desktop-file-utils is missing (scripts/setup-deps installs it)";
  const Outcome validation = RunToEnd({kValidator, DesktopFile()});
  EXPECT_EQ(validation.exitCode, 0) << validation.output;
  EXPECT_EQ(validation.output, "") << "no error, warning or hint";
}

// A packaging slip that put the simulator in lib/burnkit/sg would show
// simulated drives to a person with real ones, and "update" them. The
// manager installed there must answer as the one over Linux SCSI generic:
// over an empty sysfs it finds no host adapter and writes its own trace.
TEST_F(Installed, TheRealDriveManagerIsTheScsiGenericOneAndNotTheSimulator) {
  const Outcome run = RunToEnd({prefix_ + "/bin/burnkit", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(kNoDevice), std::string::npos) << run.output;
  const std::string sgTrace = Read(sgTrace_);
  EXPECT_NE(sgTrace.find("\"kind\":\"support_info\""), std::string::npos)
      << "the manager that reads BURNKIT_SG_TRACE was loaded\n" << run.output;
  EXPECT_NE(sgTrace.find("\"status\":232,"), std::string::npos) << "SS_NO_ADAPTERS over the empty sysfs\n" << sgTrace;
  EXPECT_FALSE(fs::exists(trace_)) << "the simulator was loaded:\n" << Read(trace_);
}

TEST_F(Installed, BurnkitSimStartsTheProgramWithTheSimulatedDrives) {
  const Outcome run = RunToEnd({prefix_ + "/bin/burnkit-sim", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(Read(trace_).find("\"kind\":\"support_info\""), std::string::npos)
      << "the simulated manager was loaded\n" << run.output;
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_FALSE(fs::exists(sgTrace_));
}

TEST_F(Installed, BurnkitStartsTheProgramWithTheRealDriveManager) {
  PlaceMarkingManager();
  const Outcome run = RunToEnd({prefix_ + "/bin/burnkit", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(marker_)) << "the manager in lib/burnkit/sg was loaded\n" << run.output;
  EXPECT_FALSE(fs::exists(trace_)) << "not the simulated one";
}

TEST_F(Installed, TheMenuEntryStartsTheProgramWithTheRealDriveManager) {
  PlaceMarkingManager();
  const auto exec = ExecArguments(DesktopValue(DesktopFile(), "Exec"));
  ASSERT_TRUE(exec.has_value()) << DesktopValue(DesktopFile(), "Exec");
  ASSERT_EQ(exec->size(), 1u);
  // A menu starts it from anywhere; the home directory, say.
  const Outcome run = RunToEnd({exec->front(), "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(marker_)) << run.output;
}

// The launcher changes directory; a capture file named from where the person
// stands still lands there, and blanks in names survive.
TEST_F(Installed, ACaptureFileNamedFromTheCallersDirectoryLandsThere) {
  const Outcome run =
      RunToEnd({prefix_ + "/bin/burnkit-sim", "--text", "--capture", "my drives.json"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(Read(dir_ / "my drives.json").find("\"adapters\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Written to " + dir_.path() + "/my drives.json."), std::string::npos) << run.output;
}

TEST_F(Installed, TheInstalledTreeMayBeMovedAsAWhole) {
  const std::string moved = dir_ / "moved";
  fs::rename(prefix_, moved);
  const Outcome run = RunToEnd({moved + "/bin/burnkit-sim", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(Read(trace_).find("\"kind\":\"support_info\""), std::string::npos) << run.output;
}

// Without the real-drive manager (a build without it, or a file removed by
// hand) the program still starts and says it finds no drive.
TEST_F(Installed, WithoutTheRealDriveManagerTheProgramSaysItFindsNoDrive) {
  fs::remove(prefix_ + "/lib/burnkit/sg/wnaspi32.dll");
  const Outcome run = RunToEnd({prefix_ + "/bin/burnkit", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(kNoDevice), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(trace_));
  EXPECT_FALSE(fs::exists(sgTrace_));
}

}  // namespace
}  // namespace installtest
