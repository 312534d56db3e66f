// Starts where no display can be opened. The single-instance look-up runs
// before any display is asked for, so a second start hands over and ends with
// 0 as it does on a desktop; a lone start with neither a display nor a
// terminal says so and ends with an error code, before touching any drive.
#include <filesystem>

#include "instance_fixture.h"
#include "winapi/window_client.h"

namespace instancetest {
namespace {

class NoDisplayStartTest : public InstanceTest {
 protected:
  // The program with no display at all and standard input a pipe; its
  // standard error joins its output, so the test can read what it says.
  std::unique_ptr<testsupport::ChildProcess> StartWithoutDisplay(const std::string& name) {
    return std::make_unique<testsupport::ChildProcess>(testsupport::ChildProcess::Options{
        {"/bin/sh", "-c", "exec \"$0\" 2>&1", BURNKIT_PROGRAM},
        {{"XDG_RUNTIME_DIR", runtime},
         {"DISPLAY", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt},
         {"QT_QPA_PLATFORM", std::nullopt},
         {"BURNKIT_TEST_LOAD_MARKER", LoadMarker(name)}},
        DirectoryWithLoadMarker(name)});
  }
  std::string LoadMarker(const std::string& name) { return root / (name + ".loaded"); }
};

TEST_F(NoDisplayStartTest, ASecondStartWithoutADisplayHandsOverAndEndsWithZero) {
  // The first copy runs on Qt's offscreen platform.
  auto first = Start({BURNKIT_PROGRAM}, WorkingDirectory("first"));
  ASSERT_TRUE(AwaitRunningCopy(kTitle).has_value()) << "the first copy never registered its title";

  auto second = StartWithoutDisplay("second");
  EXPECT_EQ(second->ReadLine(kStartTimeout), std::nullopt) << "it says nothing";
  EXPECT_EQ(second->WaitForExit(kStartTimeout), 0);
  EXPECT_FALSE(std::filesystem::exists(LoadMarker("second")));
  const auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, first->pid());
  EXPECT_EQ(status->raises, 1) << "the first copy was brought forward";
}

TEST_F(NoDisplayStartTest, ALoneStartWithNeitherDisplayNorTerminalSaysSoAndEndsWithAnErrorCode) {
  auto lone = StartWithoutDisplay("lone");
  EXPECT_EQ(lone->ReadLine(kStartTimeout),
            "burnkit: no display can be opened: no display is set (DISPLAY and WAYLAND_DISPLAY are empty).");
  EXPECT_EQ(lone->ReadLine(kStartTimeout), "Start it on a desktop, or from a terminal with --text.");
  EXPECT_EQ(lone->WaitForExit(kStartTimeout), 1);
  EXPECT_FALSE(std::filesystem::exists(LoadMarker("lone"))) << "no drive was looked for";
  EXPECT_FALSE(winapi::QueryRunningCopy(kTitle).has_value());
}

}  // namespace
}  // namespace instancetest
