// What an installation must hold whoever installs it and wherever: nothing
// in it that another user may change (the program loads and runs the manager
// it finds there), and a menu entry that starts exactly the installed
// launcher, whatever characters the prefix holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "install_fixture.h"

namespace installtest {
namespace {

constexpr char kValidator[] = "/usr/bin/desktop-file-validate";

mode_t ModeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Everything under `root` that group or others may write to, links aside
// (a link's own mode means nothing).
std::vector<std::string> WritableByOthers(const fs::path& root) {
  std::vector<std::string> found;
  if ((ModeOf(root) & (S_IWGRP | S_IWOTH)) != 0) found.push_back(root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) continue;
    if ((ModeOf(entry.path()) & (S_IWGRP | S_IWOTH)) != 0) found.push_back(entry.path().string());
  }
  return found;
}

TEST(Installation, UnderAPermissiveUmaskNothingIsLeftThatOthersMayWrite) {
  testsupport::TempDirectory dir;
  const std::string prefix = dir / "prefix";
  // A directory of the program left world-writable by an earlier
  // installation is set right too.
  fs::create_directories(prefix + "/lib/burnkit/sg");
  ::chmod((prefix + "/lib/burnkit").c_str(), 0777);
  ::chmod((prefix + "/lib/burnkit/sg").c_str(), 0777);

  const Outcome install = Install(prefix, "000");
  ASSERT_EQ(install.exitCode, 0) << install.output;
  EXPECT_EQ(WritableByOthers(prefix), std::vector<std::string>{}) << install.output;
  for (const char* directory : {"bin", "lib", "lib/burnkit", "lib/burnkit/sg", "lib/burnkit/sim", "share/applications"}) {
    EXPECT_EQ(ModeOf(fs::path(prefix) / directory), 0755u) << directory;
  }
  for (const char* program : {"bin/burnkit", "bin/burnkit-sim", "lib/burnkit/burnkit", "lib/burnkit/start-beside-manager",
                              "lib/burnkit/sg/wnaspi32.dll", "lib/burnkit/sim/wnaspi32.dll"}) {
    EXPECT_EQ(ModeOf(fs::path(prefix) / program), 0755u) << program;
  }

  // And the program takes the manager it finds there.
  const std::string runtime = dir / "run";
  ::mkdir(runtime.c_str(), 0700);
  const Outcome run = RunToEnd({prefix + "/bin/burnkit-sim", "--text"},
                               {{"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"XDG_RUNTIME_DIR", runtime},
                                {"BURNKIT_SIM_TRACE", dir / "trace"},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus-here")}},
                               dir.path(), "000");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("refusing"), std::string::npos) << run.output;
  EXPECT_NE(Read(dir / "trace").find("\"kind\":\"support_info\""), std::string::npos) << run.output;
}

// Characters the shell and the menu's Exec rules give a meaning to: a blank,
// $, a back-quote, a double quote, a single quote and a percent sign. The
// menu must start the launcher at exactly that path.
TEST(Installation, APrefixWithCharactersTheMenuGivesAMeaningToIsEscapedInTheMenuEntry) {
  testsupport::TempDirectory dir;
  const std::string prefix = dir / "odd $HOME `id` \"q\" 'a' 100%x %f prefix";
  const Outcome install = Install(prefix);
  ASSERT_EQ(install.exitCode, 0) << install.output;
  const std::string desktopFile = prefix + "/share/applications/burnkit.desktop";

  ASSERT_TRUE(fs::exists(kValidator)) << "desktop-file-utils is missing (scripts/setup-deps installs it)";
  const Outcome validation = RunToEnd({kValidator, desktopFile});
  EXPECT_EQ(validation.exitCode, 0) << validation.output;
  EXPECT_EQ(validation.output, "") << "no error, warning or hint";

  const std::string exec = DesktopValue(desktopFile, "Exec");
  const auto arguments = ExecArguments(exec);
  ASSERT_TRUE(arguments.has_value()) << exec;
  EXPECT_EQ(*arguments, std::vector<std::string>{prefix + "/bin/burnkit"}) << exec;

  // The launcher at that path starts the program with its manager.
  const std::string runtime = dir / "run";
  ::mkdir(runtime.c_str(), 0700);
  fs::copy_file(LOAD_MARKER_LIBRARY, prefix + "/lib/burnkit/sg/wnaspi32.dll", fs::copy_options::overwrite_existing);
  const Outcome run = RunToEnd({arguments->front(), "--text"},
                               {{"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"XDG_RUNTIME_DIR", runtime},
                                {"BURNKIT_TEST_LOAD_MARKER", dir / "loaded"},
                                {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus-here")}},
                               dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(fs::exists(dir / "loaded")) << run.output;
}

// CMake itself cannot install below a name with a backslash (it takes it for
// a separator), and a line break cannot stand in a menu entry: such a prefix
// is refused before anything is installed, with a line that says why.
TEST(Installation, APrefixThatCannotBeInstalledToIsRefusedBeforeAnythingIsInstalled) {
  struct Row {
    const char* name;
    const char* directory;
    const char* reason;
  };
  for (const Row& row : {Row{"backslash", "back\\slash", "a backslash"},
                         Row{"line break", "line\nbreak", "a control character"},
                         Row{"tab", "tab\there", "a control character"}}) {
    SCOPED_TRACE(row.name);
    testsupport::TempDirectory dir;
    const std::string prefix = dir / row.directory;
    const Outcome install = Install(prefix);
    EXPECT_NE(install.exitCode, 0) << install.output;
    EXPECT_NE(install.output.find("Burnkit cannot be installed under the prefix"), std::string::npos)
        << install.output;
    EXPECT_NE(install.output.find(row.reason), std::string::npos) << install.output;
    EXPECT_FALSE(fs::exists(prefix)) << "nothing installed";
  }
}

}  // namespace
}  // namespace installtest
