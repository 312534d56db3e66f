// Runs the whole program — its entry, window and handlers — on the headless
// toolkit with the recording system-call fake and a scripted user, and hands
// back everything a test wants to check.
//
//   Scenario s;
//   s.Answer(vcl::No("User is required ...", "Burnkit"));
//   s.Do(vcl::ClickAt(2000, "btnExit"));
//   ScenarioResult r = s.Run();
//   EXPECT_EQ(r.failure, "");
//   EXPECT_EQ(r.exitCode, 0);
//
// A scenario is good for one Run. Each starts from the state of a freshly
// started process (ResetProgramState).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "aspi/sim/trace.h"
#include "drives/startup_results.h"
#include "image/image_data.h"
#include "vcl/headless/headless_toolkit.h"
#include "winapi/fake/fake_system_calls.h"

namespace burnkit::testing {

struct ScenarioResult {
  // The entry's exit code; -1 when the run was halted (see failure).
  int exitCode = -1;
  // Empty when the program ran as the script foresaw. Otherwise the first
  // thing that went wrong: a message box without an answer, a wait that
  // nothing could end, the time limit, script items never used, an
  // exception that escaped the entry.
  std::string failure;
  std::vector<vcl::MessageBoxRecord> messageBoxes;
  std::vector<vcl::UserActionRecord> userActions;
  std::vector<vcl::PropertyChange> changes;
  // The main window when the message loop ended; empty if the loop never ran.
  std::optional<vcl::WindowState> window;
  int formsCreated = 0;
  bool windowShown = false;
  std::vector<winapi::RecordedCall> calls;
  std::vector<std::string> callNames;  // without GetLastError
  std::int64_t endMs = 0;
  std::uint64_t processMessagesCount = 0;
  std::vector<std::string> unusedScript;

  // What start-up decided, as it stood when the run ended.
  std::vector<int> targets;  // TargetList entries in list order
  DownloadParametersType downloadParameters;
  int imageMode = 0;
  std::string driveModel;
  char selectedFamily = 0;
  bool bootModeDrive = false;
  std::string revisionText;
  // Every request the simulated manager answered, in order.
  std::vector<aspisim::TraceEntry> trace;

  // The commands (by name) the simulated drive at adapter/target was sent.
  std::vector<std::string> Commands(int adapter, int target) const;

  // The message boxes' texts, in order.
  std::vector<std::string> BoxTexts() const;
  // Values a property of a component took, in order.
  std::vector<std::string> History(const std::string& component, const std::string& property) const;
  int CallCount(const std::string& name) const;
  // Everything above as text, for a failing test's output.
  std::string Describe() const;
};

std::ostream& operator<<(std::ostream& out, const ScenarioResult& result);

class Scenario {
 public:
  explicit Scenario(vcl::HeadlessOptions options = {});
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  winapi::FakeSystemCalls& System() { return system_; }
  vcl::HeadlessToolkit& Toolkit() { return toolkit_; }

  Scenario& Answer(vcl::ScriptedAnswer answer);
  Scenario& Answers(const std::vector<vcl::ScriptedAnswer>& answers);
  Scenario& Do(vcl::ScriptedAction action);
  Scenario& Do(const std::vector<vcl::ScriptedAction>& actions);
  // By default a scripted answer or action that the run never used fails it
  // (a prompt that was foreseen but never came is usually the fault). Rows
  // that script more than every path needs switch that off.
  Scenario& AllowUnusedScript();
  // Runs the program on simulated drives (the simulator's JSON; empty: the
  // built-in default set) instead of with no manager at all.
  Scenario& Drives(const std::string& json = "");
  // Runs the program with this image in place of the built-in one; the image
  // must outlive the scenario.
  Scenario& Image(const ImageData& image);

  ScenarioResult Run();

 private:
  winapi::FakeSystemCalls system_;
  winapi::ScopedSystemCalls use_;
  vcl::HeadlessToolkit toolkit_;
  bool allowUnused_ = false;
  bool ran_ = false;
};

}  // namespace burnkit::testing
