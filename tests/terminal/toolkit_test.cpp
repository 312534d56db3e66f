// The terminal toolkit in a pseudo-terminal, through a small program built on
// it: message boxes answered from the keyboard, the window's keys, the
// progress bar drawn in place on a terminal and as plain lines into a pipe,
// and timers that tick on time without the loop spinning.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "child_process.h"
#include "pty_process.h"

namespace {

using namespace std::chrono_literals;
using terminaltest::PtyProcess;

// Generous: under the sanitizers on a busy machine a start is slow.
constexpr auto kTimeout = 60s;
constexpr char kYesNoInformation[] = "0x44";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct BoxKeysRow {
  const char* name;
  const char* flags;
  const char* keys;
  int answer;
};

std::ostream& operator<<(std::ostream& out, const BoxKeysRow& row) { return out << row.name; }

class MessageBoxKeys : public ::testing::TestWithParam<BoxKeysRow> {};

TEST_P(MessageBoxKeys, TakeTheAnswerFromTheKeyboard) {
  const BoxKeysRow& row = GetParam();
  PtyProcess probe({{TERMINAL_PROBE, "ask", row.flags}, {}, {}, false});
  ASSERT_TRUE(probe.WaitFor("Answer:", kTimeout)) << probe.Screen();
  probe.Type(row.keys);
  EXPECT_EQ(probe.WaitForExit(kTimeout), 0) << probe.Screen();
  EXPECT_NE(probe.Screen().find("result answer=" + std::to_string(row.answer)), std::string::npos) << probe.Screen();
}

INSTANTIATE_TEST_SUITE_P(
    TerminalToolkit, MessageBoxKeys,
    ::testing::Values(BoxKeysRow{"NAnswersNo", kYesNoInformation, "n", 7},
                      BoxKeysRow{"CapitalNAnswersNo", kYesNoInformation, "N", 7},
                      BoxKeysRow{"YAnswersYes", kYesNoInformation, "y", 6},
                      BoxKeysRow{"EnterTakesTheDefaultYes", kYesNoInformation, "\r", 6},
                      BoxKeysRow{"EscapeAnswersNo", kYesNoInformation, "\x1b", 7},
                      BoxKeysRow{"CtrlCAnswersNoAndKillsNothing", kYesNoInformation, "\x03", 7},
                      BoxKeysRow{"OtherKeysAreIgnored", kYesNoInformation, "xq1 \r", 6},
                      BoxKeysRow{"AnArrowKeyIsNotEscape", kYesNoInformation, "\x1b[A\x1b[By", 6},
                      BoxKeysRow{"OkTakesEnter", "0x40", "\r", 1},
                      BoxKeysRow{"OkTakesEscape", "0x10", "\x1b", 1},
                      BoxKeysRow{"OkIgnoresY", "0x00", "y\r", 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(TerminalToolkit, AMessageBoxShowsItsExactTextCaptionAndButtons) {
  PtyProcess probe({{TERMINAL_PROBE, "ask", kYesNoInformation}, {}, {}, false});
  ASSERT_TRUE(probe.WaitFor("Answer:", kTimeout)) << probe.Screen();
  probe.Type("n");
  ASSERT_EQ(probe.WaitForExit(kTimeout), 0);
  // The caption keeps its trailing blank; the text's line break starts a line.
  EXPECT_NE(probe.Screen().find("-- Burnkit  -- (information)\r\n"
                                "Continue?\r\n"
                                "Second line\r\n"
                                "Answer: y Yes (Enter), n No (Esc)\r\n"),
            std::string::npos)
      << probe.Screen();
  EXPECT_NE(probe.Screen().find("-> No"), std::string::npos);
}

TEST(TerminalToolkit, WhenInputEndsABoxTakesTheAnswerThatStartsNothing) {
  // Standard input is a pipe that closes: nobody can answer.
  testsupport::ChildProcess probe({{TERMINAL_PROBE, "ask", kYesNoInformation}, {}, {}});
  probe.CloseInput();
  std::string output;
  while (auto line = probe.ReadLine(kTimeout)) output += *line + "\n";
  EXPECT_EQ(probe.WaitForExit(kTimeout), 0);
  EXPECT_NE(output.find("-> No (input has ended)"), std::string::npos) << output;
  EXPECT_NE(output.find("result answer=7"), std::string::npos) << output;
}

TEST(TerminalToolkit, KeysNamedOnTheScreenPickLinesAndClickButtons) {
  PtyProcess probe({{TERMINAL_PROBE, "window"}, {}, {}, false});
  auto at = probe.WaitFor("Keys: 1-3 select a line of the list, g Go, q close the window", kTimeout);
  ASSERT_TRUE(at) << probe.Screen();
  EXPECT_NE(probe.Screen().find("> 1) first drive"), std::string::npos) << probe.Screen();
  EXPECT_NE(probe.Screen().find("[g] Go  Stop (disabled)"), std::string::npos) << probe.Screen();

  probe.Type("2");
  at = probe.WaitFor("> 2) second drive", kTimeout, *at);
  ASSERT_TRUE(at) << probe.Screen();
  probe.Type("s");  // Stop is disabled: its letter does nothing
  probe.Type("\x1b[B");
  at = probe.WaitFor("> 3) third drive", kTimeout, *at);
  ASSERT_TRUE(at) << probe.Screen();
  probe.Type("g");
  at = probe.WaitFor("Selected line 3", kTimeout, *at);
  ASSERT_TRUE(at) << probe.Screen();
  probe.Type("\r");
  ASSERT_TRUE(probe.WaitFor("-> OK", kTimeout, *at));
  probe.Type("q");
  EXPECT_EQ(probe.WaitForExit(kTimeout), 0);
  EXPECT_NE(probe.Screen().find("result line=2"), std::string::npos) << probe.Screen();
}

TEST(TerminalToolkit, CtrlCClosesTheWindowAsTheCloseBoxDoes) {
  PtyProcess probe({{TERMINAL_PROBE, "window"}, {}, {}, false});
  ASSERT_TRUE(probe.WaitFor("Keys:", kTimeout)) << probe.Screen();
  probe.Type("\x03");
  EXPECT_EQ(probe.WaitForExit(kTimeout), 0) << "ended by the close, not by a signal";
  EXPECT_NE(probe.Screen().find("result "), std::string::npos);
}

TEST(TerminalToolkit, OnATerminalTheProgressBarIsRedrawnInPlace) {
  PtyProcess probe({{TERMINAL_PROBE, "progress", "20"}, {}, {}, false});
  ASSERT_TRUE(probe.WaitFor("Done", kTimeout)) << probe.Screen();
  probe.Type("\r");
  ASSERT_EQ(probe.WaitForExit(kTimeout), 0);
  const std::string& screen = probe.Screen();
  const std::string beforeBox = screen.substr(0, screen.find("Done"));
  // The window was drawn once; each step rewrote only the progress line.
  EXPECT_EQ(Count(beforeBox, "== Probe =="), 1u) << screen;
  for (int percent = 10; percent <= 100; percent += 10) {
    const std::string number = std::to_string(percent);
    const std::string line = "\r\x1b[KProgress [" + std::string(static_cast<std::size_t>(percent * 30 / 100), '#');
    EXPECT_NE(beforeBox.find(line), std::string::npos) << percent << "%\n" << screen;
    EXPECT_NE(beforeBox.find(std::string(3 - number.size(), ' ') + number + "%"), std::string::npos) << screen;
  }
  const std::size_t firstStep = beforeBox.find("Progress [");
  const std::size_t lastStep = beforeBox.find("100%");
  ASSERT_NE(lastStep, std::string::npos);
  EXPECT_EQ(beforeBox.substr(firstStep, lastStep - firstStep).find('\n'), std::string::npos)
      << "no new line between two steps";
}

TEST(TerminalToolkit, IntoAPipeEveryStepIsAPlainLine) {
  PtyProcess probe({{TERMINAL_PROBE, "progress", "20"}, {}, {}, true});
  ASSERT_TRUE(probe.WaitForPiped("Answer: Enter OK", kTimeout)) << probe.Piped();
  probe.Type("\r");
  ASSERT_EQ(probe.WaitForExit(kTimeout), 0);
  const std::string& out = probe.Piped();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos) << out;
  std::string expected = "\n== Probe ==\nKeys: q close the window\nProgress [                              ]   0%\n";
  for (int percent = 10; percent <= 100; percent += 10) {
    const std::string number = std::to_string(percent);
    expected += "Progress [" + std::string(static_cast<std::size_t>(percent * 30 / 100), '#') +
                std::string(static_cast<std::size_t>(30 - percent * 30 / 100), ' ') + "] " +
                std::string(3 - number.size(), ' ') + number + "%\n";
  }
  expected += "\n-- Probe --\nDone\nAnswer: Enter OK\n-> OK\n";
  EXPECT_EQ(out.substr(0, expected.size()), expected) << out;
  EXPECT_NE(out.find("result position=60"), std::string::npos);
}

// The probe measures from its first tick to its last: how long the process
// took to start, and what that cost, is no part of the loop's wait, and on a
// busy machine it can be more than the wait itself.
TEST(TerminalToolkit, TimersTickOnTimeWhileTheLoopSleeps) {
  constexpr int kTicks = 20;
  constexpr auto kInterval = 100ms;
  PtyProcess probe({{TERMINAL_PROBE, "ticks", std::to_string(kTicks), std::to_string(kInterval.count())}, {}, {}, false});
  ASSERT_EQ(probe.WaitForExit(kTimeout), 0);
  long long ticks = 0;
  long long wallUs = 0;
  long long cpuUs = 0;
  const std::size_t at = probe.Screen().find("result ticks=");
  ASSERT_NE(at, std::string::npos) << probe.Screen();
  ASSERT_EQ(std::sscanf(probe.Screen().c_str() + at, "result ticks=%lld wall-us=%lld cpu-us=%lld", &ticks, &wallUs,
                        &cpuUs),
            3)
      << probe.Screen();
  EXPECT_EQ(ticks, kTicks);
  // The nineteen intervals between the first tick and the last take their
  // time (Qt may fire a coarse timer a little early); a loaded machine only
  // makes them longer...
  const auto wall = std::chrono::microseconds(wallUs);
  EXPECT_GE(wall, (kTicks - 1) * kInterval * 95 / 100);
  // ... and waiting for them costs next to nothing: a loop that spun would
  // burn the whole time, or its share of a core on a machine busy with other
  // work, which is still far more than a quarter.
  EXPECT_LT(cpuUs, wallUs / 4) << "CPU " << cpuUs << " us in " << wallUs << " us";
}

}  // namespace
