// A whole update through the installed package's burnkit-sim, as a person in
// a terminal does it: the answers typed, the restart refused. package_test.sh
// installs the package and runs this with BURNKIT_INSTALLED_PREFIX=/usr; on
// its own it has nothing to run and says so.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pty_process.h"
#include "temp_directory.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A whole update waits ten ticks of a second for the drive, and more.
constexpr auto kRunTimeout = 180s;

constexpr char kAdministratorQuestion[] =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
constexpr char kCompletionQuestion[] = "The device update has completed successfully.";
constexpr char kYesNo[] = "Answer: y Yes (Enter), n No (Esc)";
constexpr char kUpdatedLine[] = "1) ZOV     DVD-RW VNL-207  DK73";

std::vector<std::string> TraceLines(const std::string& trace, const std::string& command) {
  std::vector<std::string> lines;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"command\":\"" + command + "\"") != std::string::npos) lines.push_back(line);
  }
  return lines;
}

TEST(InstalledPackage, BurnkitSimUpdatesTheDriveToTheCompletionQuestionAndTheRestartIsRefused) {
  const char* prefixVariable = std::getenv("BURNKIT_INSTALLED_PREFIX");
  if (prefixVariable == nullptr) GTEST_SKIP() << "no installed package named (package_test.sh runs this)";
  const fs::path prefix = prefixVariable;
  const fs::path manager = prefix / "lib/burnkit/sim/wnaspi32.dll";
  ASSERT_TRUE(fs::exists(manager)) << manager;

  testsupport::TempDirectory dir;
  const std::string runtime = dir / "run";
  const std::string trace = dir / "trace.jsonl";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);

  // From a terminal without a display; the system bus is a socket that does
  // not exist, so nothing reaches this machine's logind.
  terminaltest::PtyProcess program({{(prefix / "bin/burnkit-sim").string(), "--text"},
                                    {{"DISPLAY", std::nullopt},
                                     {"WAYLAND_DISPLAY", std::nullopt},
                                     {"QT_QPA_PLATFORM", std::nullopt},
                                     {"XDG_RUNTIME_DIR", runtime},
                                     {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "no-bus")},
                                     {"BURNKIT_SIM_TRACE", trace}},
                                    dir.path(),
                                    false});
  auto at = program.WaitFor(kAdministratorQuestion, kRunTimeout);
  ASSERT_TRUE(at) << program.Screen();
  program.Type("y");
  at = program.WaitFor("[u] Update  [e] Exit", kRunTimeout, *at);
  ASSERT_TRUE(at) << program.Screen();
  program.Type("u");
  at = program.WaitFor(kCompletionQuestion, kRunTimeout, *at);
  ASSERT_TRUE(at) << program.Screen();
  ASSERT_TRUE(program.WaitFor(kYesNo, kRunTimeout, *at)) << program.Screen();
  program.Type("n");  // no restart
  ASSERT_EQ(program.WaitForExit(kRunTimeout), 0) << program.Screen();
  EXPECT_NE(program.Screen().find(kUpdatedLine), std::string::npos)
      << "the drive's line shows its new revision\n" << program.Screen();

  // The drive took the image in chunks, every one accepted, and programmed
  // its flash once.
  const auto writes = TraceLines(trace, "write_memory");
  ASSERT_FALSE(writes.empty()) << "no chunk reached the drive";
  for (const auto& line : writes) EXPECT_NE(line.find("\"status\":1,"), std::string::npos) << line;
  const auto programs = TraceLines(trace, "program_flash");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_NE(programs[0].find("\"status\":1,"), std::string::npos) << programs[0];

  // With the restart refused nothing is deleted: the installed manager stays.
  EXPECT_TRUE(fs::exists(manager));
}

}  // namespace
