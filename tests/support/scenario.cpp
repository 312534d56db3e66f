/*
 * Runs the whole program once on a fake system-call layer and a headless toolkit, then gathers
 * what both recorded, together with start-up's decisions and the simulator's trace, into a
 * ScenarioResult. Construction and destruction both reset the program's globals, so each scenario
 * starts as a fresh process does and leaves nothing behind for the next. The builder calls
 * (Drives, Image, Answer, Answers, Do, AllowUnusedScript) only take effect if they come before
 * Run, which may be called once. The result's helpers filter its recorded lists for tests.
 */
#include "support/scenario.h"

#include <exception>
#include <sstream>
#include <stdexcept>

#include "app/entry.h"
#include "app/process_texts.h"
#include "aspi/sim/simulator.h"
#include "image/builtin_image.h"
#include "support/program_state.h"
#include "support/simulated_drives.h"

namespace burnkit::testing {

std::vector<std::string> ScenarioResult::BoxTexts() const {
  std::vector<std::string> texts;
  for (const auto& box : messageBoxes) texts.push_back(box.text);
  return texts;
}

std::vector<std::string> ScenarioResult::History(const std::string& component, const std::string& property) const {
  std::vector<std::string> values;
  for (const auto& change : changes) {
    if (change.component == component && change.property == property) values.push_back(change.value);
  }
  return values;
}

// Only Exec entries for exactly this adapter and target are kept; the trace's other kinds of entry
// are skipped.
std::vector<std::string> ScenarioResult::Commands(int adapter, int target) const {
  std::vector<std::string> commands;
  for (const auto& entry : trace) {
    if (entry.kind == aspisim::TraceKind::Exec && entry.adapter == adapter && entry.target == target)
      commands.emplace_back(aspisim::CommandName(entry.command));
  }
  return commands;
}

int ScenarioResult::CallCount(const std::string& name) const {
  int count = 0;
  for (const auto& call : calls) count += call.name == name ? 1 : 0;
  return count;
}

// Empty message boxes and actions print " none", empty system calls print nothing, and the
// unused-script section appears only when something was unused.
std::string ScenarioResult::Describe() const {
  std::ostringstream out;
  out << "exit code " << exitCode << ", ended at " << endMs << " ms";
  if (!failure.empty()) out << "\n  FAILURE: " << failure;
  out << "\n  message boxes:";
  if (messageBoxes.empty()) out << " none";
  for (const auto& box : messageBoxes) {
    out << "\n    " << box.shownAtMs << " ms: " << vcl::DescribeBox(box.text, box.caption) << ", flags " << box.flags
        << " -> " << box.answer;
  }
  out << "\n  user actions:";
  if (userActions.empty()) out << " none";
  for (const auto& action : userActions) {
    out << "\n    " << action.atMs << " ms: " << action.action << (action.delivered ? "" : " (no effect)");
  }
  out << "\n  system calls:";
  for (const auto& call : calls) out << "\n    " << call.ToString();
  if (!unusedScript.empty()) {
    out << "\n  unused script:";
    for (const auto& item : unusedScript) out << "\n    " << item;
  }
  return out.str();
}

std::ostream& operator<<(std::ostream& out, const ScenarioResult& result) { return out << result.Describe(); }

// system_ is declared before use_, so use_ is built from a fake that already exists and is
// destroyed before it.
Scenario::Scenario(vcl::HeadlessOptions options) : use_(system_), toolkit_(options) { ResetProgramState(); }

// Undoes everything a run or builder may have set: globals, the image override, start-up results
// and the simulator's configuration and trace.
Scenario::~Scenario() {
  ResetProgramState();
  SetBuiltInImageForTesting(nullptr);
  ResetStartupResults();
  aspisim::Reset();
}

Scenario& Scenario::Drives(const std::string& json) {
  InstallSimulatedDrives(system_, json);
  return *this;
}

// Start-up results are cleared along with the image swap, as the destructor does when it removes
// the override.
Scenario& Scenario::Image(const ImageData& image) {
  SetBuiltInImageForTesting(&image);
  ResetStartupResults();
  return *this;
}

Scenario& Scenario::Answer(vcl::ScriptedAnswer answer) {
  toolkit_.Expect(std::move(answer));
  return *this;
}

// The vector is const, so each answer is copied rather than moved as in Answer.
Scenario& Scenario::Answers(const std::vector<vcl::ScriptedAnswer>& answers) {
  for (const auto& answer : answers) toolkit_.Expect(answer);
  return *this;
}

Scenario& Scenario::Do(vcl::ScriptedAction action) {
  toolkit_.Schedule(std::move(action));
  return *this;
}

Scenario& Scenario::Do(const std::vector<vcl::ScriptedAction>& actions) {
  for (const auto& action : actions) toolkit_.Schedule(action);
  return *this;
}

Scenario& Scenario::AllowUnusedScript() {
  allowUnused_ = true;
  return *this;
}

ScenarioResult Scenario::Run() {
  if (ran_) throw std::logic_error("a Scenario runs once; make a new one");
  ran_ = true;

  ScenarioResult result;
  // A Halt is caught first, since it is the toolkit's own stop with a readable reason; exitCode
  // then stays -1.
  try {
    result.exitCode = RunProgram(toolkit_);
  } catch (const vcl::Halt& halt) {
    result.failure = halt.Reason();
  } catch (const std::exception& e) {
    result.failure = std::string("an exception escaped the program's entry: ") + e.what();
  } catch (...) {
    result.failure = "an exception of an unknown type escaped the program's entry";
  }
  // A Halt swallowed somewhere on the way out still fails the run.
  if (result.failure.empty() && toolkit_.Failed()) result.failure = toolkit_.Failure();

  // Collected whether or not the run failed, so a halted run still shows how far it got.
  result.messageBoxes = toolkit_.MessageBoxes();
  result.userActions = toolkit_.UserActions();
  result.changes = toolkit_.Changes();
  result.window = toolkit_.FinalWindow();
  result.formsCreated = toolkit_.FormsCreated();
  result.windowShown = toolkit_.MainFormShown();
  result.calls = system_.Calls();
  result.callNames = system_.CallNames();
  result.endMs = toolkit_.Now();
  result.processMessagesCount = toolkit_.ProcessMessagesCount();
  result.unusedScript = toolkit_.UnusedScript();
  const TargetListType& targets = Startup.TargetList;
  // Count is capped at kMaxDrives, so a larger Count never reads beyond the entries it is allowed
  // to.
  for (int i = 0; i < targets.Count && i < static_cast<int>(kMaxDrives); ++i) result.targets.push_back(targets.Entries[i]);
  result.downloadParameters = Startup.DownloadParameters;
  result.imageMode = Startup.ImageMode;
  result.driveModel = Startup.DriveModel;
  result.selectedFamily = Startup.SelectedFamily;
  result.bootModeDrive = Startup.BootModeDrive;
  result.revisionText = RevisionText;
  result.trace = aspisim::Trace();
  // Checked last and only without an earlier failure, so the first failure stands; two unused
  // items a and b give "...: a; b".
  if (result.failure.empty() && !allowUnused_ && !result.unusedScript.empty()) {
    result.failure = "the run ended with script items unused: ";
    for (std::size_t i = 0; i < result.unusedScript.size(); ++i) {
      result.failure += (i > 0 ? "; " : "") + result.unusedScript[i];
    }
  }
  return result;
}

}  // namespace burnkit::testing
