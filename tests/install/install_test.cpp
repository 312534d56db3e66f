// cmake --install into a temporary prefix: the files a packaged program has,
// a desktop file that validates, and launchers (and the menu entry) that start
// the program in the directory of the manager it is meant to use.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "child_process.h"
#include "temp_directory.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempDirectory;
namespace fs = std::filesystem;

constexpr auto kTimeout = 120s;
constexpr char kValidator[] = "/usr/bin/desktop-file-validate";

struct Outcome {
  std::optional<int> exitCode;
  std::string output;
};

// Runs a command to its end with its standard error joined to its output.
Outcome RunToEnd(std::vector<std::string> argv, std::map<std::string, std::optional<std::string>> env = {},
            const std::string& workingDirectory = "") {
  argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"});
  ChildProcess child({argv, env, workingDirectory});
  child.CloseInput();  // nobody types: a question takes the answer that starts nothing
  Outcome outcome;
  while (auto line = child.ReadLine(kTimeout)) outcome.output += *line + "\n";
  outcome.exitCode = child.WaitForExit(kTimeout);
  return outcome;
}

bool Executable(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH) != 0;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    const Outcome install = RunToEnd({CMAKE_COMMAND, "--install", BURNKIT_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    ::mkdir(runtime_.c_str(), 0700);
  }

  // The environment of a start from a terminal without a display.
  std::map<std::string, std::optional<std::string>> Environment() const {
    return {{"DISPLAY", std::nullopt},    {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
            {"XDG_RUNTIME_DIR", runtime_}, {"BURNKIT_SIM_TRACE", trace_},    {"BURNKIT_TEST_LOAD_MARKER", marker_}};
  }

  // A stand-in for the real-drive manager that leaves a mark when loaded.
  void PlaceMarkingManager() {
    fs::copy_file(LOAD_MARKER_LIBRARY, prefix_ + "/lib/burnkit/sg/wnaspi32.dll", fs::copy_options::overwrite_existing);
  }

  std::string DesktopValue(const std::string& key) const {
    std::istringstream lines(Read(prefix_ + "/share/applications/burnkit.desktop"));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
  }

  TempDirectory dir_;
  std::string prefix_ = dir_ / "prefix with blank";
  std::string runtime_ = dir_ / "run";
  std::string trace_ = dir_ / "trace.jsonl";
  std::string marker_ = dir_ / "loaded";
};

TEST_F(Installed, TheProgramItsManagersLaunchersDesktopFileAndIcon) {
  const fs::path prefix = prefix_;
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/burnkit"));
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/sim/wnaspi32.dll"));
  EXPECT_TRUE(fs::is_directory(prefix / "lib/burnkit/sg"));
#ifdef BURNKIT_REAL_MANAGER
  EXPECT_TRUE(Executable(prefix / "lib/burnkit/sg/wnaspi32.dll"));
#endif
  EXPECT_TRUE(Executable(prefix / "bin/burnkit"));
  EXPECT_TRUE(Executable(prefix / "bin/burnkit-sim"));
  const std::string icon = Read(prefix / "share/icons/hicolor/scalable/apps/burnkit.svg");
  EXPECT_NE(icon.find("<svg"), std::string::npos);
  EXPECT_NE(icon.find("</svg>"), std::string::npos);

  // The menu starts the program itself in the real-drive manager's directory.
  EXPECT_EQ(DesktopValue("Exec"), "\"" + prefix_ + "/lib/burnkit/burnkit\"");
  EXPECT_EQ(DesktopValue("Path"), prefix_ + "/lib/burnkit/sg");
  EXPECT_EQ(DesktopValue("Icon"), "burnkit");
  EXPECT_EQ(DesktopValue("Terminal"), "false");

  ASSERT_TRUE(fs::exists(kValidator)) << "desktop-file-utils is missing (scripts/setup-deps installs it)";
  const Outcome validation = RunToEnd({kValidator, prefix_ + "/share/applications/burnkit.desktop"});
  EXPECT_EQ(validation.exitCode, 0) << validation.output;
  EXPECT_EQ(validation.output, "") << "no error, warning or hint";
}

TEST_F(Installed, BurnkitSimStartsTheProgramBesideTheSimulatedDrives) {
  const Outcome run = RunToEnd({prefix_ + "/bin/burnkit-sim", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(Read(trace_).find("\"kind\":\"support_info\""), std::string::npos)
      << "the simulated manager was loaded from the current directory\n" << run.output;
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(Installed, BurnkitStartsTheProgramInTheRealDriveManagersDirectory) {
  PlaceMarkingManager();
  const Outcome run = RunToEnd({prefix_ + "/bin/burnkit", "--text"}, Environment(), dir_.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(marker_)) << "the manager in lib/burnkit/sg was loaded\n" << run.output;
  EXPECT_FALSE(fs::exists(trace_)) << "not the simulated one";
}

TEST_F(Installed, TheMenuEntryStartsTheProgramInTheRealDriveManagersDirectory) {
  PlaceMarkingManager();
  std::string program = DesktopValue("Exec");
  program = program.substr(1, program.size() - 2);  // the quotes
  const Outcome run = RunToEnd({program, "--text"}, Environment(), DesktopValue("Path"));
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

}  // namespace
