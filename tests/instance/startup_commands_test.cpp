// The real program on the real system calls, with the simulated manager as
// wnaspi32.dll in its working directory and a trace file: the manager is found
// there, discovery finds the drives, and the start-up commands reach them in
// order. Offscreen nobody can answer a message box, so the drive sets end
// where no box is open, or where the administrator prompt waits.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "instance_fixture.h"
#include "winapi/window_client.h"

namespace instancetest {
namespace {

struct TraceLine {
  std::string kind;
  int adapter = -1;
  int target = -1;
  std::string command;
  int status = -1;
  int deviceType = -1;
};

std::vector<TraceLine> ReadTrace(const std::string& path) {
  std::vector<TraceLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    // The last line may still be being written; only whole objects count.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) break;
    lines.push_back(TraceLine{json.at("kind"), json.at("ha"), json.at("target"), json.at("command"),
                              json.at("status"), json.at("device_type")});
  }
  return lines;
}

// "command@target" for every command sent, in order.
std::vector<std::string> Executed(const std::vector<TraceLine>& trace) {
  std::vector<std::string> commands;
  for (const auto& line : trace) {
    if (line.kind == "exec") commands.push_back(line.command + "@" + std::to_string(line.target));
  }
  return commands;
}

class StartupCommandsTest : public InstanceTest {
 protected:
  // The program in a directory of its own with the simulated manager beside
  // it, configured by `config` and tracing to the returned path.
  std::unique_ptr<testsupport::ChildProcess> StartProgram(const std::string& config) {
    const std::string directory = WorkingDirectory("program");
    std::filesystem::copy_file(SIMULATED_ASPI_LIBRARY, directory + "/wnaspi32.dll");
    const std::string configPath = root / "drives.json";
    std::ofstream(configPath) << config;
    return Start({BURNKIT_PROGRAM}, directory,
                 {{"BURNKIT_SIM_TRACE", tracePath}, {"BURNKIT_SIM_CONFIG", configPath}});
  }

  // Polls the trace until it holds `count` commands (bounded).
  std::vector<TraceLine> AwaitCommands(std::size_t count) {
    std::vector<TraceLine> trace;
    testsupport::WaitUntil([&] { return Executed(trace = ReadTrace(tracePath)).size() >= count; }, kStartTimeout);
    return trace;
  }

  // Discovery asked the manager for its adapters first and found the drive
  // at `target` of adapter 0 as a CD/DVD device before any command.
  void ExpectDiscovered(const std::vector<TraceLine>& trace, int target) {
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().kind, "support_info");
    bool found = false;
    for (const auto& line : trace) {
      if (line.kind == "exec") break;
      found = found || (line.kind == "get_dev_type" && line.adapter == 0 && line.target == target &&
                        line.status == 1 && line.deviceType == 5);
    }
    EXPECT_TRUE(found) << "no device type answer for target " << target << " before the first command";
  }

  std::string tracePath = root / "program.trace";
};

TEST_F(StartupCommandsTest, ADriveThatAnswersNoMakersCommandLeavesTheWindowOpenWithoutABox) {
  auto program = StartProgram(
      R"({"adapters":[{"devices":[{"target":1,"faults":[{"command":"read_drive_info","sense":[5,32,0]}]}]}]})");
  ASSERT_TRUE(AwaitRunningCopy(kTitle).has_value()) << "the program never registered its title";
  const auto trace = AwaitCommands(2);
  ExpectDiscovered(trace, 1);
  EXPECT_EQ(Executed(trace), (std::vector<std::string>{"inquiry@1", "read_drive_info@1"}));

  // A second start brings the first copy's foremost window forward: with no
  // box open that is the main window itself.
  auto second = Start({BURNKIT_PROGRAM}, WorkingDirectory("second"));
  EXPECT_EQ(second->WaitForExit(kStartTimeout), 0);
  const auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->raised, kMainWindowCaption);
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(Executed(ReadTrace(tracePath)).size(), 2u) << "start-up sends nothing more";
  program->Signal(SIGKILL);
  program->WaitForExit(kStartTimeout);
}

TEST_F(StartupCommandsTest, TheDefaultDriveIsListedAndAskedBeforeTheAdministratorPrompt) {
  auto program = StartProgram(R"({"adapters":[{"devices":[{"target":0}]}]})");
  const auto trace = AwaitCommands(2);
  ExpectDiscovered(trace, 0);
  EXPECT_EQ(Executed(trace), (std::vector<std::string>{"inquiry@0", "read_drive_info@0"}));
  for (const auto& line : trace) {
    if (line.kind == "exec") {
      EXPECT_EQ(line.status, 1) << line.command;
    }
  }
  // The program now waits at the administrator prompt, which nobody answers
  // here: a second start brings that box forward (once it is up, it stays).
  int starts = 0;
  std::string raised;
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        auto second = Start({BURNKIT_PROGRAM}, WorkingDirectory("second" + std::to_string(++starts)));
        if (second->WaitForExit(kStartTimeout) != 0) return false;
        const auto status = winapi::QueryRunningCopy(kTitle);
        raised = status ? status->raised : "";
        return raised == "Burnkit";
      },
      kStartTimeout))
      << "last raised: " << raised;
  EXPECT_TRUE(program->Running());
  EXPECT_EQ(Executed(ReadTrace(tracePath)).size(), 2u) << "nothing is sent before the prompt is answered";
  program->Signal(SIGKILL);
  program->WaitForExit(kStartTimeout);
}

}  // namespace
}  // namespace instancetest
