// The real program on the terminal toolkit with the simulated drives, in a
// pseudo-terminal of the test's own: a person without a display reads the
// window as lines and answers with keys. What the drive received is read from
// the simulator's trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "pty_process.h"
#include "temp_directory.h"
#include "winapi/window_client.h"

namespace {

using namespace std::chrono_literals;
using terminaltest::PtyProcess;

constexpr auto kTimeout = 60s;
// A whole update waits ten ticks of a second for the drive, and more.
constexpr auto kRunTimeout = 180s;

constexpr char kAdministratorQuestion[] =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
constexpr char kCompletionQuestion[] = "The device update has completed successfully.";
constexpr char kUpdatedLine[] = "1) ZOV     DVD-RW VNL-207  DK73";

class ProgramInTerminal : public ::testing::Test {
 protected:
  ProgramInTerminal() : runtime_(dir_ / "run"), drives_(dir_ / "drives"), trace_(dir_ / "trace.jsonl") {
    ::mkdir(runtime_.c_str(), 0700);
    std::filesystem::create_directories(drives_);
    std::filesystem::copy_file(SIMULATED_ASPI_LIBRARY, drives_ + "/wnaspi32.dll");
  }

  // The program in the directory of the simulated manager, with no display.
  std::unique_ptr<PtyProcess> Start(std::vector<std::string> arguments, bool outputToPipe = false,
                                    const std::string& workingDirectory = "") {
    arguments.insert(arguments.begin(), BURNKIT_PROGRAM);
    return std::make_unique<PtyProcess>(PtyProcess::Options{
        arguments,
        {{"DISPLAY", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt},
         {"QT_QPA_PLATFORM", std::nullopt},
         {"XDG_RUNTIME_DIR", runtime_},
         {"BURNKIT_SIM_TRACE", trace_}},
        workingDirectory.empty() ? drives_ : workingDirectory,
        outputToPipe});
  }

  // The trace lines of one command.
  std::vector<std::string> Commands(const std::string& name) const {
    std::vector<std::string> lines;
    std::ifstream in(trace_);
    for (std::string line; std::getline(in, line);) {
      if (line.find("\"command\":\"" + name + "\"") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  testsupport::TempDirectory dir_;
  std::string runtime_;
  std::string drives_;
  std::string trace_;
};

TEST_F(ProgramInTerminal, WithoutADisplayItSaysSoAndShowsTheWindowInTheTerminal) {
  // A directory without a manager: no drive, whatever the start-up says of it.
  const std::string empty = dir_ / "empty";
  std::filesystem::create_directories(empty);
  auto program = Start({}, false, empty);
  auto at = program->WaitFor(
      "burnkit: no display can be opened: no display is set (DISPLAY and WAYLAND_DISPLAY are empty). "
      "Showing the program in this terminal.",
      kTimeout);
  ASSERT_TRUE(at) << program->Screen();
  // The start-up tells first that it found no drive; the window follows.
  at = program->WaitFor("-- Burnkit -- (information)\r\nYou don't have administrator right to process.\r\n"
                        " or No device is recognized!\r\nAnswer: Enter OK",
                        kTimeout, *at);
  ASSERT_TRUE(at) << program->Screen();
  program->Type("\r");
  ASSERT_TRUE(program->WaitFor("Keys: q close the window", kTimeout, *at)) << program->Screen();
  EXPECT_NE(program->Screen().find("==  BurnkitXR v4.7 ==\r\nUpdate F/W to   [DK73]\r\nCan't recognize device!"),
            std::string::npos)
      << "no list, no buttons, the status text\n" << program->Screen();
  program->Type("q");
  EXPECT_EQ(program->WaitForExit(kTimeout), 0) << program->Screen();
}

TEST_F(ProgramInTerminal, TheAdministratorQuestionAnsweredNoEndsWithoutWritingToTheDrive) {
  auto program = Start({"--text"});
  auto at = program->WaitFor(kAdministratorQuestion, kTimeout);
  ASSERT_TRUE(at) << program->Screen();
  ASSERT_TRUE(program->WaitFor("Answer: y Yes (Enter), n No (Esc)", kTimeout, *at)) << program->Screen();
  program->Type("n");
  EXPECT_EQ(program->WaitForExit(kTimeout), 0) << program->Screen();
  EXPECT_NE(program->Screen().find("-- Burnkit -- (information)"), std::string::npos) << program->Screen();
  EXPECT_NE(program->Screen().find("-> No"), std::string::npos);
  EXPECT_FALSE(Commands("inquiry").empty()) << "the drive was found";
  EXPECT_TRUE(Commands("write_settings_page").empty());
  EXPECT_TRUE(Commands("write_memory").empty());
  EXPECT_TRUE(Commands("program_flash").empty());
}

TEST_F(ProgramInTerminal, ASecondStartFindsTheCopyInTheTerminalAndBringsItsQuestionBack) {
  auto first = Start({"--text"});
  auto at = first->WaitFor("Answer: y Yes (Enter), n No (Esc)", kTimeout);
  ASSERT_TRUE(at) << first->Screen();

  // The second start comes from anywhere, without a display or a terminal.
  auto second = Start({"--text"}, true);
  EXPECT_EQ(second->WaitForExit(kTimeout), 0) << second->Screen();
  EXPECT_EQ(second->Screen(), "") << "it says nothing";
  // The first copy was asked to come forward: it shows its open question again.
  ASSERT_TRUE(first->WaitFor(kAdministratorQuestion, kTimeout, *at)) << first->Screen();
  testsupport::ScopedEnv runtime("XDG_RUNTIME_DIR", runtime_.c_str());
  const auto status = winapi::QueryRunningCopy("ZOV Rembrick");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, first->pid());
  EXPECT_EQ(status->raises, 1);
  EXPECT_EQ(status->raised, "Burnkit") << "what came forward is the question";

  first->Type("n");
  EXPECT_EQ(first->WaitForExit(kTimeout), 0) << first->Screen();
}

struct UpdateRow {
  const char* name;
  bool outputToPipe;
};

std::ostream& operator<<(std::ostream& out, const UpdateRow& row) { return out << row.name; }

class DefaultDriveUpdate : public ProgramInTerminal, public ::testing::WithParamInterface<UpdateRow> {};

TEST_P(DefaultDriveUpdate, EndToEndWithTheAnswersTyped) {
  const bool piped = GetParam().outputToPipe;
  auto program = Start({"--text"}, piped);
  const auto waitFor = [&](const std::string& text, std::size_t from = 0) {
    return piped ? program->WaitForPiped(text, kRunTimeout, from) : program->WaitFor(text, kRunTimeout, from);
  };
  auto at = waitFor(kAdministratorQuestion);
  ASSERT_TRUE(at) << program->Screen() << program->Piped();
  program->Type("y");
  at = waitFor("[u] Update  [e] Exit", *at);
  ASSERT_TRUE(at) << program->Screen() << program->Piped();
  program->Type("u");
  // The run locks the window: neither the close keys nor Exit can cut it short.
  at = waitFor("Update (disabled)  Exit (disabled)", *at);
  ASSERT_TRUE(at) << program->Screen() << program->Piped();
  program->Type("q\x03" "e");
  at = waitFor(kCompletionQuestion, *at);
  ASSERT_TRUE(at) << program->Screen() << program->Piped();
  ASSERT_TRUE(waitFor("Answer: y Yes (Enter), n No (Esc)", *at)) << program->Screen() << program->Piped();
  program->Type("n");  // no restart
  ASSERT_EQ(program->WaitForExit(kRunTimeout), 0) << program->Screen() << program->Piped();

  const std::string& out = piped ? program->Piped() : program->Screen();
  EXPECT_NE(out.find("-- Burnkit  -- (information)"), std::string::npos) << "the completion caption keeps its blank";
  EXPECT_NE(out.find("Please re-boot your computer"), std::string::npos);
  EXPECT_NE(out.find("Progress [##############################] 100%"), std::string::npos) << out;
  EXPECT_NE(out.find(kUpdatedLine), std::string::npos) << "the drive's line shows its new revision\n" << out;
  if (piped) {
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no control sequence into a pipe";
    // Every step of the bar is a line of its own, rising from 0 to 100.
    std::vector<int> steps;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("Progress [", 0) == 0) steps.push_back(std::stoi(line.substr(line.size() - 4, 3)));
    }
    ASSERT_GT(steps.size(), 10u) << out;
    EXPECT_EQ(steps.front(), 0);
    EXPECT_EQ(steps.back(), 100);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end())) << out;
  } else {
    EXPECT_NE(out.find("\r\x1b[KProgress ["), std::string::npos) << "the bar is redrawn in place";
  }

  // What the drive received: the image in chunks, every one accepted, then
  // the order to program its flash.
  const auto writes = Commands("write_memory");
  ASSERT_FALSE(writes.empty());
  for (const auto& line : writes) EXPECT_NE(line.find("\"status\":1,"), std::string::npos) << line;
  const auto programs = Commands("program_flash");
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_NE(programs[0].find("\"status\":1,"), std::string::npos) << programs[0];
}

// While the drive holds PROGRAM FLASH (3 s here) the terminal keeps its
// screen whole: a resize draws the window again at once, past 2 s the
// progress line turns a spinner, and Ctrl+C, a close request, is refused.
TEST_F(ProgramInTerminal, WhileTheDriveHoldsACommandAResizeRedrawsAndTheBarShowsItIsBusy) {
  const std::string config = dir_ / "hold.json";
  std::ofstream(config) << R"({"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"program_flash": 3000}}]}]})";
  const std::string program = BURNKIT_PROGRAM;
  auto run = std::make_unique<PtyProcess>(PtyProcess::Options{
      {program, "--text"},
      {{"DISPLAY", std::nullopt},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"QT_QPA_PLATFORM", std::nullopt},
       {"XDG_RUNTIME_DIR", runtime_},
       {"BURNKIT_SIM_CONFIG", config},
       {"BURNKIT_SIM_TRACE", trace_}},
      drives_,
      false});
  auto at = run->WaitFor(kAdministratorQuestion, kTimeout);
  ASSERT_TRUE(at) << run->Screen();
  run->Type("y");
  at = run->WaitFor("[u] Update  [e] Exit", kTimeout, *at);
  ASSERT_TRUE(at) << run->Screen();
  run->Type("u");
  // The bar at 45 of 60 is drawn just before PROGRAM FLASH is sent.
  at = run->WaitFor(" 75%", kRunTimeout, *at);
  ASSERT_TRUE(at) << run->Screen();
  run->Type("\x03");
  run->Resize(90, 30);
  // The whole window again, caption first, while the drive still holds the command.
  at = run->WaitFor(" BurnkitXR v4.7", kTimeout, *at);
  ASSERT_TRUE(at) << run->Screen();
  EXPECT_TRUE(Commands("program_flash").empty()) << "redrawn only once the command had ended";
  const auto spinner = run->WaitForAny({" 75% |", " 75% /", " 75% -", " 75% \\"}, kTimeout, *at);
  ASSERT_TRUE(spinner) << "no spinner while the drive holds the command\n" << run->Screen();
  at = spinner->second;
  EXPECT_TRUE(Commands("program_flash").empty());
  at = run->WaitFor(kCompletionQuestion, kRunTimeout, *at);
  ASSERT_TRUE(at) << "Ctrl+C during the command cut the run short\n" << run->Screen();
  run->Type("n");
  ASSERT_EQ(run->WaitForExit(kRunTimeout), 0) << run->Screen();
  ASSERT_EQ(Commands("program_flash").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ProgramInTerminal, DefaultDriveUpdate,
                         ::testing::Values(UpdateRow{"OnTheTerminal", false}, UpdateRow{"OutputIntoAPipe", true}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
