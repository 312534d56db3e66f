// The traffic of whole runs, as the simulator's trace file holds it, written
// by each build of the program: the Linux build writes its traces, and the
// Windows build writes its own and compares them with the Linux build's byte
// for byte. The same sources must send the same commands, with the same
// bytes, in the same order, on both systems.
//
// BURNKIT_TRACE_DIR: where this build writes its traces (none: nothing is kept).
// BURNKIT_REFERENCE_TRACE_DIR: another build's traces, which these must equal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "aspi/sim/simulator.h"
#include "flash_run_support.h"

namespace flashtest {
namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string ReadExample(const std::string& name) { return ReadWhole(fs::path(SIM_EXAMPLES_DIR) / name); }

struct ParityRow {
  std::string name;
  std::string json;  // empty: the built-in default drive
  std::vector<vcl::ScriptedAnswer> answers;
  friend void PrintTo(const ParityRow& row, std::ostream* out) { *out << row.name; }
};

std::vector<ParityRow> Rows() {
  return {
      // Update on the default drive to the completion question, restart declined.
      {"default_update", "", {vcl::No(kCompletion, kCompletionCaption)}},
      // Two adapters: a drive updated, one in its loader, a disk, one that
      // fails in the middle of its download.
      {"two_adapters", ReadExample("two_adapters.json"), {vcl::No(kCompletion, kCompletionCaption)}},
      // Two drives of one family on one adapter, both updated in one run.
      {"two_targets", Adapter({Device(0, "VNL-207"), Device(1, "VNL-208")}), {vcl::No(kCompletion, kCompletionCaption)}},
  };
}

class TraceParity : public ::testing::TestWithParam<ParityRow> {};

TEST_P(TraceParity, TheRunsTrafficIsWrittenAndEqualsTheOtherBuilds) {
  const ParityRow& row = GetParam();
  const char* directory = std::getenv("BURNKIT_TRACE_DIR");
  const fs::path out = directory != nullptr && *directory != '\0' ? fs::path(directory) : fs::path(::testing::TempDir());
  fs::create_directories(out);
  const fs::path trace = out / (row.name + ".jsonl");

  Scenario s;
  s.Drives(row.json);
  s.Answer(burnkit::testing::AdministratorYes());
  s.Answers(row.answers);
  s.AllowUnusedScript();
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  ASSERT_EQ(aspisim::SetTraceFile(trace.string()), "");
  const ScenarioResult r = s.Run();
  ASSERT_EQ(aspisim::SetTraceFile(""), "");
  ASSERT_EQ(r.failure, "") << r;

  const std::string written = ReadWhole(trace);
  // Every command of the run is in the file, one line each.
  std::size_t lines = 0;
  for (char c : written) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, r.trace.size());
  ASSERT_GT(lines, 10u) << "a run of start-up and Update sends more than this";

  const char* reference = std::getenv("BURNKIT_REFERENCE_TRACE_DIR");
  if (reference == nullptr || *reference == '\0') return;
  const fs::path other = fs::path(reference) / (row.name + ".jsonl");
  ASSERT_TRUE(fs::exists(other)) << other.string() << " is missing: run the other build's tests first";
  const std::string expected = ReadWhole(other);
  if (written == expected) return;
  // The first line that differs, to say where the builds part.
  std::istringstream mine(written), theirs(expected);
  std::string a, b;
  for (int line = 1;; ++line) {
    const bool moreMine = static_cast<bool>(std::getline(mine, a));
    const bool moreTheirs = static_cast<bool>(std::getline(theirs, b));
    if (!moreMine && !moreTheirs) break;
    if (a != b || moreMine != moreTheirs) {
      ADD_FAILURE() << "line " << line << " differs\n this build:  " << (moreMine ? a : "(end)")
                    << "\n other build: " << (moreTheirs ? b : "(end)");
      return;
    }
  }
  ADD_FAILURE() << "the files differ in their line ends";
}

INSTANTIATE_TEST_SUITE_P(WholeRuns, TraceParity, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace flashtest
