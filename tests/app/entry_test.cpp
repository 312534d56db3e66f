// The program's start and its ways out, run whole on the headless toolkit:
// the single-instance hand-over, the start lock, the error box, and every
// exit path ending with 0 and releasing the ASPI manager once.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/main.h"
#include "app/single_instance.h"
#include "scsi/aspi_manager.h"
#include "scsi/commands.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"

namespace {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;
using vcl::CallAt;
using vcl::ClickAt;
using vcl::CloseBoxAt;

constexpr char kLibrary[] = ".\\wnaspi32.dll";

// The ASPI manager loaded, as discovery leaves it for the rest of the run.
void LoadManager(Scenario& s) {
  // The manager is registered with no entry points, then loaded and stored where discovery would
  // leave it. Each test that frees it can then count the FreeLibrary calls made on that one
  // handle.
  s.System().AddLibrary(kLibrary, {});
  burnkit::AspiLibrary = s.System().LoadLibraryA(kLibrary);
  // Forgets the load above, so that the recorded calls of the run begin with the run itself.
  s.System().ClearCalls();
}

// The default simulated drive, the administrator prompt answered Yes: the
// window opens ready for an update, Update and Exit on show.
void WindowReady(Scenario& s) {
  // Only the default simulated drive. The administrator prompt that start-up raises is answered
  // Yes, so the window reaches the state where Update and Exit show.
  s.Drives();
  s.Answer(burnkit::testing::AdministratorYes());
}

// The number of FreeLibrary calls on the manager's handle. Every exit path must leave exactly 1,
// not 0 and not 2.
int FreeCount(Scenario& s) { return s.System().FreeCount(s.System().LibraryHandle(kLibrary)); }

// ---- another copy runs --------------------------------------------------------

struct RunningCopyRow {
  const char* name;
  const char* title;
  bool iconic;
  bool showsPopup;
};

// Gtest prints the row by this. A failure then names the case rather than dumping the struct's
// bytes.
std::ostream& operator<<(std::ostream& out, const RunningCopyRow& row) { return out << row.name; }

class AnotherCopyRuns : public ::testing::TestWithParam<RunningCopyRow> {};

TEST_P(AnotherCopyRuns, HandsItTheForegroundAndEndsWithoutAWindow) {
  const RunningCopyRow& row = GetParam();
  Scenario s;
  // The fake keeps the window found by its title. It counts how often that window was restored and
  // raised, and whether its popup was raised instead.
  winapi::FakeRunningCopy& copy = s.System().AddRunningCopy(row.title, row.iconic, row.showsPopup);
  const ScenarioResult r = s.Run();

  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.formsCreated, 0) << "no window of this copy";
  EXPECT_TRUE(r.messageBoxes.empty());
  std::vector<std::string> expected{"FindWindowA", "GetLastActivePopup", "IsIconic"};
  // ShowWindow is called only for a minimised copy. The other rows expect the list without it.
  if (row.iconic) expected.push_back("ShowWindow");
  expected.push_back("SetForegroundWindow");
  EXPECT_EQ(r.callNames, expected) << "no lock, no title, no library, no drive: " << r;
  // find(...) == 0 means the first call's text starts with this. The lookup passes no class name
  // and goes by the title alone.
  EXPECT_EQ(r.calls[0].ToString().find("FindWindowA(null, \"ZOV Rembrick\")"), 0u) << r.calls[0].ToString();
  // A copy that is not minimised is never restored. Restoring it would undo whatever size the
  // person left it at.
  EXPECT_EQ(copy.restores, row.iconic ? 1 : 0) << "restored only when minimised";
  // When the copy shows a box, the box is raised and the window itself is not, as the next line
  // checks. The two counts always sum to 1.
  EXPECT_EQ(copy.raisedPopup, row.showsPopup ? 1 : 0) << "the message box it shows comes forward";
  EXPECT_EQ(copy.raisedWindow, row.showsPopup ? 0 : 1);
}

// The last row has the title in other letter case and still expects a hand-over. The lookup must
// therefore ignore case.
INSTANTIATE_TEST_SUITE_P(
    Entry, AnotherCopyRuns,
    ::testing::Values(RunningCopyRow{"Plain", "ZOV Rembrick", false, false},
                      RunningCopyRow{"Minimised", "ZOV Rembrick", true, false},
                      RunningCopyRow{"ShowingABox", "ZOV Rembrick", false, true},
                      RunningCopyRow{"MinimisedShowingABox", "ZOV Rembrick", true, true},
                      RunningCopyRow{"OtherLetterCase", "zov REMBRICK", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Entry, AWindowCaptionedLikeTheMainWindowIsNoRunningCopy) {
  Scenario s;
  WindowReady(s);
  // A window captioned like this program's main window, not with the title the lookup asks for. No
  // hand-over may follow.
  s.System().AddRunningCopy(" BurnkitXR v4.7");
  s.Do(CloseBoxAt(1000));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.formsCreated, 1);
  EXPECT_TRUE(r.windowShown);
  EXPECT_EQ(r.CallCount("SetForegroundWindow"), 0);
}

// ---- two copies started at the same moment ------------------------------------

TEST(Entry, ACopyThatLosesTheStartLockHandsOverOnceTheWinnersWindowAppears) {
  Scenario s;
  // Every try at the start lock reports that the lock already exists, until the call below
  // appears.
  s.System().SetMutexAlreadyExists(true);
  // The winner's title appears at 250 ms. Looks come every 100 ms, so the first look to find it is
  // at 300, which is the endMs expected below.
  s.Do(CallAt(250, "the other copy sets its title", [&s] { s.System().AddRunningCopy("ZOV Rembrick"); }));
  ::testing::internal::CaptureStderr();
  const ScenarioResult r = s.Run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a hand-over says nothing";
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.formsCreated, 0);
  EXPECT_EQ(r.CallCount("SetForegroundWindow"), 1);
  EXPECT_EQ(r.endMs, 300) << "found at the first look after it appeared";
  EXPECT_EQ(r.CallCount("LoadLibraryA"), 0);
  // Each failed try still returned a handle. Equal counts mean every handle was closed, whether or
  // not it won the lock.
  EXPECT_EQ(r.CallCount("CloseHandle"), r.CallCount("CreateMutexA")) << "every lock handle is given back";
  EXPECT_TRUE(s.System().OpenMutexes().empty());
}

TEST(Entry, ACopyThatLosesTheStartLockRunsItselfWhenTheHolderLetsGoWithoutAWindow) {
  // The holder ended between dropping its title and its lock (or died before
  // it had a title): nobody is there to hand over to, so this copy runs.
  Scenario s;
  WindowReady(s);
  s.System().SetMutexAlreadyExists(true);
  // The lock is let go at 250 ms without any title having appeared. The try at 300 therefore wins.
  s.Do(CallAt(250, "the holder lets go of the lock", [&s] { s.System().SetMutexAlreadyExists(false); }));
  std::vector<std::string> heldDuringRun;
  s.Do(CallAt(500, "look at the lock", [&] { heldDuringRun = s.System().OpenMutexes(); }));
  s.Do(CloseBoxAt(1000));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.formsCreated, 1);
  EXPECT_TRUE(r.windowShown);
  EXPECT_EQ(r.CallCount("SetForegroundWindow"), 0);
  // Read at 500 ms, after this copy took the lock at 300. Only the start lock's name must be open,
  // with no handle left from the three lost tries.
  EXPECT_EQ(heldDuringRun, std::vector<std::string>{burnkit::kStartLockName}) << "its own lock, and only that";
  EXPECT_TRUE(s.System().OpenMutexes().empty());
  // Tried at 0, 100 and 200 while held; taken at the first try after 250,
  // always after a look for a window; then the title that later copies find.
  EXPECT_EQ(r.CallCount("CreateMutexA"), 4);
  // Keeps only the start-up calls in order. The other calls of the run, such as loading the
  // manager, would blur the pattern.
  std::vector<std::string> start;
  for (const auto& name : r.callNames) {
    if (name == "FindWindowA" || name == "CreateMutexA" || name == "RegisterTopLevelWindow") start.push_back(name);
  }
  const std::vector<std::string> expected{"FindWindowA", "CreateMutexA", "FindWindowA", "CreateMutexA",
                                          "FindWindowA", "CreateMutexA", "FindWindowA", "CreateMutexA",
                                          "RegisterTopLevelWindow"};
  // ASSERT first, so the slice below never reads past the end of a short list.
  ASSERT_GE(start.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(start.begin(), start.begin() + expected.size()), expected);
}

// The holder may be a capture of the drives, which has no window and can hold
// the lock for minutes: the copy says why it ends rather than end unseen.
TEST(Entry, ACopyThatLosesTheStartLockGivesUpAfterABoundedTime) {
  Scenario s;
  s.System().SetMutexAlreadyExists(true);
  ::testing::internal::CaptureStderr();
  // No title ever appears and the lock stays held. The run can only end through the bounded wait.
  const ScenarioResult r = s.Run();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "burnkit: not started: another copy holds the start lock and did not answer within 3 s "
            "(burnkit --capture reading the drives, or a copy that is busy or still starting); start it "
            "again once that has ended\n");
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.formsCreated, 0);
  // One look at start, then one per poll. A copy that finds no window gives up after
  // kHandOverPolls further looks.
  EXPECT_EQ(r.CallCount("FindWindowA"), 1 + burnkit::kHandOverPolls);
  // The end time is polls times interval. The first look is at 0, and the last poll ends the wait.
  EXPECT_EQ(r.endMs, burnkit::kHandOverPolls * static_cast<std::int64_t>(burnkit::kHandOverPollIntervalMs));
  EXPECT_LE(r.endMs, 3000) << "a few seconds at most";
  EXPECT_EQ(r.CallCount("SetForegroundWindow"), 0);
  // Each look also tries the lock. A holder that lets go between looks is noticed at the next one.
  EXPECT_EQ(r.CallCount("CreateMutexA"), 1 + burnkit::kHandOverPolls) << "the lock is tried at every look";
  EXPECT_TRUE(s.System().OpenMutexes().empty());
}

// The start lock cannot be made (on Linux: no directory private to the user
// can hold it, because another user made /tmp/burnkit-<uid> first). The title
// check alone would let two copies reach the drives, so the copy ends at
// once with kNoStartLock, before any window, title or manager.
TEST(Entry, ACopyThatCannotMakeTheStartLockEndsBeforeItTouchesAnything) {
  struct Row {
    const char* name;
    bool heldByAnotherFirst;  // the lock fails only once a holder let go
    std::int64_t endMs;
    int tries;
  };
  // The first row fails creation at the first try: it ends at 0 after 1 try. The second row is
  // held at 0, 100 and 200. At 250 the holder goes and creation now fails, so the fourth try at
  // 300 ends it.
  for (const Row& row : {Row{"at the first try", false, 0, 1}, Row{"once the holder let go", true, 300, 4}}) {
    SCOPED_TRACE(row.name);
    Scenario s;
    s.Drives();
    s.System().SetMutexAlreadyExists(row.heldByAnotherFirst);
    // Only one of the two faults is set at start. The second row's failure is switched on by the
    // call at 250.
    s.System().SetMutexCreationFails(!row.heldByAnotherFirst);
    if (row.heldByAnotherFirst) {
      s.Do(CallAt(250, "the lock's place is lost", [&s] {
        s.System().SetMutexAlreadyExists(false);
        s.System().SetMutexCreationFails(true);
      }));
    }
    const ScenarioResult r = s.Run();
    EXPECT_EQ(r.failure, "") << r;
    EXPECT_EQ(r.exitCode, burnkit::kNoStartLock) << r;
    EXPECT_EQ(r.endMs, row.endMs);
    EXPECT_EQ(r.CallCount("CreateMutexA"), row.tries);
    EXPECT_EQ(r.formsCreated, 0);
    EXPECT_FALSE(r.windowShown);
    EXPECT_EQ(r.CallCount("RegisterTopLevelWindow"), 0);
    EXPECT_EQ(r.CallCount("LoadLibraryA"), 0) << "no manager loaded, no drive addressed";
    // A failed creation leaves no open lock. Nothing from the earlier lost tries is left open
    // either.
    EXPECT_TRUE(s.System().OpenMutexes().empty());
  }
}

TEST(Entry, TheWinnerHoldsTheStartLockForItsWholeRun) {
  Scenario s;
  WindowReady(s);
  std::vector<std::string> heldDuringRun;
  // Read half-way through the run, between the window appearing and the close box at 1000 ms.
  s.Do(CallAt(500, "look at the lock", [&] { heldDuringRun = s.System().OpenMutexes(); }));
  s.Do(CloseBoxAt(1000));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(heldDuringRun, std::vector<std::string>{burnkit::kStartLockName});
  EXPECT_TRUE(s.System().OpenMutexes().empty());
  // Order: look for a copy, take the lock, then the title that later copies find.
  ASSERT_GE(r.callNames.size(), 3u);
  // The lookup comes before the lock, and the title comes only after the lock is held. A second
  // copy that finds the title can then be sure the lock is taken.
  EXPECT_EQ(r.callNames[0], "FindWindowA");
  EXPECT_EQ(r.callNames[1], "CreateMutexA");
  EXPECT_EQ(r.callNames[2], "RegisterTopLevelWindow");
}

// ---- exceptions while the window is built -------------------------------------

struct ConstructionErrorRow {
  const char* name;
  void (*raise)();
  const char* shown;
};

std::ostream& operator<<(std::ostream& out, const ConstructionErrorRow& row) { return out << row.name; }

class ConstructionError : public ::testing::TestWithParam<ConstructionErrorRow> {};

TEST_P(ConstructionError, ShowsTheErrorBoxAndEndsWithZero) {
  const ConstructionErrorRow& row = GetParam();
  Scenario s;
  LoadManager(s);
  // The error box the entry must show: the exception's text under the program's title. An
  // unanswered box would fail the run.
  s.Answer(vcl::Ok(row.shown, "ZOV Rembrick"));
  // The toolkit fails to make the progress bar, half-way through the design.
  s.Toolkit().OnCreate("TProgressBar", row.raise);
  const ScenarioResult r = s.Run();

  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.messageBoxes.size(), 1u);
  EXPECT_EQ(r.messageBoxes[0].caption, vcl::Caption("ZOV Rembrick"));
  EXPECT_EQ(r.messageBoxes[0].flags, vcl::MB_OK | vcl::MB_ICONERROR);
  EXPECT_FALSE(r.windowShown) << "the loop never ran";
  // The entry must destroy the partly built form and clear the global. Nothing that runs later may
  // reach a dead window.
  EXPECT_EQ(burnkit::Form1, nullptr) << "the half-built window is gone";
  // The progress hook is cleared together with the window it moved.
  EXPECT_EQ(burnkit::ProgramFlashProgress, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Entry, ConstructionError,
    ::testing::Values(
        ConstructionErrorRow{"ComponentLibraryException", [] { throw vcl::Exception("Error creating window handle."); },
                             "Error creating window handle."},
        ConstructionErrorRow{"StandardException", [] { throw std::runtime_error("out of resources"); },
                             "out of resources"},
        ConstructionErrorRow{"AnythingElse", [] { throw 42; }, "An unexpected error occurred. The program ends."}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- the exit paths -------------------------------------------------------------

struct ExitRow {
  const char* name;
  std::vector<vcl::ScriptedAction> actions;
  std::int64_t endsAtMs;
};

std::ostream& operator<<(std::ostream& out, const ExitRow& row) { return out << row.name; }

class ExitPath : public ::testing::TestWithParam<ExitRow> {};

// Each path must release the manager exactly once and drop the registered title, whatever order
// the handlers run in.
TEST_P(ExitPath, EndsWithZeroAndReleasesTheManagerOnce) {
  const ExitRow& row = GetParam();
  Scenario s;
  WindowReady(s);
  s.Do(row.actions);
  const ScenarioResult r = s.Run();

  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.endMs, row.endsAtMs);
  EXPECT_EQ(FreeCount(s), 1) << r;
  EXPECT_EQ(burnkit::AspiLibrary, nullptr);
  EXPECT_TRUE(s.System().RegisteredTitles().empty()) << "the title goes with the window";
}

INSTANTIATE_TEST_SUITE_P(
    Entry, ExitPath,
    ::testing::Values(ExitRow{"ExitButton", {ClickAt(2000, "btnExit")}, 2000},
                      ExitRow{"CloseBox", {CloseBoxAt(1500)}, 1500},
                      ExitRow{"ExitAndCloseOnOnePath",
                              {CallAt(700, "exit, then close", [] {
                                 // Exit and then a close on one call. The second step must find
                                 // the manager already released and must not free it again.
                                 burnkit::Form1->btnExitClick(burnkit::Form1->btnExit);
                                 burnkit::Form1->Close();
                               })},
                              700}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Entry, NoToAPromptDuringStartUpEndsTheLoopAsSoonAsItStarts) {
  Scenario s;
  s.Drives();
  // The prompt is answered No at 4000 ms. The loop must end at its first turn, so the run also
  // ends at 4000.
  s.Answer(vcl::No(burnkit::testing::kAdministratorPrompt, "Burnkit", 4000));
  const ScenarioResult r = s.Run();

  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(r.windowShown) << "the window may appear for a moment";
  ASSERT_EQ(r.messageBoxes.size(), 1u);
  // The box's owner is the window being built, already captioned but not yet visible.
  EXPECT_EQ(r.messageBoxes[0].window.caption, " BurnkitXR v4.7") << "the box stands over the window being built";
  EXPECT_FALSE(r.messageBoxes[0].window.visible);
  EXPECT_EQ(r.endMs, 4000) << "no wait once the loop starts";
  EXPECT_EQ(FreeCount(s), 1);
}

TEST(Entry, WithoutTheButtonsOnlyTheCloseBoxEndsTheProgram) {
  Scenario s;
  // A manager without its entry points finds no drive: no buttons.
  s.System().AddLibrary(kLibrary, {});
  s.Answer(vcl::Ok(burnkit::testing::kNoDeviceMessage, "Burnkit"));
  // A click on a hidden control is not delivered. userActions records that with delivered false.
  s.Do(ClickAt(1000, "btnExit"));  // hidden with its panel: nothing happens
  s.Do(CloseBoxAt(5000));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  ASSERT_EQ(r.userActions.size(), 2u);
  EXPECT_FALSE(r.userActions[0].delivered);
  EXPECT_TRUE(r.userActions[1].delivered);
  EXPECT_EQ(r.endMs, 5000);
  EXPECT_EQ(FreeCount(s), 1);
}

TEST(Entry, ACloseRefusedWhileTheSystemMenuIsAwayLeavesTheProgramRunning) {
  Scenario s;
  WindowReady(s);
  s.Do(CallAt(100, "lock the window as the flash run does", [] {
    // This removes the system menu the way a flash run locks the window. The close box at 1000
    // must then be refused while Exit still works.
    burnkit::Form1->BorderIcons = burnkit::Form1->BorderIcons - vcl::biSystemMenu;
  }));
  s.Do(CloseBoxAt(1000));
  s.Do(ClickAt(2000, "btnExit"));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.endMs, 2000) << "the close box did nothing; Exit ended it";
}

// ---- failures of the script reach the test ------------------------------------

TEST(Entry, AnUnforeseenBoxInAHandlerHaltsTheRunThroughTheEntry) {
  Scenario s;
  WindowReady(s);
  s.Do(CallAt(10, "a handler that reports something", [] {
    // Replaces Exit's handler with one that raises a box no script answers. The headless toolkit
    // treats that as a failure of the run, which the entry must not swallow.
    burnkit::Form1->btnExit->OnClick = [](vcl::TObject*) {
      vcl::Application->MessageBox("Flash FW fail !\nPlease contact your vendor!", nullptr, vcl::MB_OK);
    };
  }));
  s.Do(ClickAt(1000, "btnExit"));
  const ScenarioResult r = s.Run();
  // A script failure ends with -1, which no normal exit path of the program returns.
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_NE(r.failure.find("unforeseen message box \"Flash FW fail !\\nPlease contact your vendor!\" with null caption"),
            std::string::npos)
      << r.failure;
  EXPECT_EQ(r.endMs, 1000) << "the run ended at once";
}

TEST(Entry, AnUnforeseenBoxWhileTheWindowIsBuiltHaltsTheRunToo) {
  Scenario s;
  // A box raised while a control is being created fails the run in the same way. It must not be
  // turned into the entry's own error box.
  s.Toolkit().OnCreate("TEdit", [] { vcl::Application->MessageBox("NOT support ZOV vendor-unique command!", nullptr, 0); });
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_NE(r.failure.find("NOT support ZOV vendor-unique command!"), std::string::npos) << r.failure;
  EXPECT_TRUE(r.messageBoxes.empty()) << "the error box of the entry did not turn it into a shown error";
}

TEST(Entry, AWaitThatNothingCanEndFailsTheRun) {
  Scenario s;
  WindowReady(s);
  // With all three timers off and nothing scripted, the loop would wait forever. The toolkit
  // detects this at 500 and fails.
  s.Do(CallAt(500, "stop every timer", [] {
    burnkit::Form1->Timer1->Enabled = false;
    burnkit::Form1->Timer2->Enabled = false;
    burnkit::Form1->Timer3->Enabled = false;
  }));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_NE(r.failure.find("a wait that nothing can end"), std::string::npos) << r.failure;
  EXPECT_EQ(r.endMs, 500);
}

TEST(Entry, AForeseenBoxThatNeverCameFailsTheRun) {
  Scenario s;
  WindowReady(s);
  // An answer that is never used is a failure of the script. The program's exit code stays 0 all
  // the same.
  s.Answer(vcl::Yes("The FW is the same as previous one. Do you want to continue?", "Burnkit"));
  s.Do(CloseBoxAt(1000));
  const ScenarioResult r = s.Run();
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.failure.find("script items unused: answer to \"The FW is the same"), std::string::npos) << r.failure;
}

TEST(Entry, TheTimersRunFromTheWindowsCreationAndTimer3StopsItselfAfter18Ticks) {
  Scenario s;
  WindowReady(s);
  // Timers tick every 1000 ms, so 30 s gives Timer1 30 ticks. Timer3 stops after its 18th tick, at
  // 18 s.
  s.Do(CloseBoxAt(30'000));
  const ScenarioResult r = s.Run();
  ASSERT_EQ(r.failure, "") << r;
  ASSERT_TRUE(r.window.has_value());
  const vcl::WindowState& w = *r.window;
  EXPECT_FALSE(w["Timer3"].timerEnabled);
  EXPECT_EQ(w["Timer3"].tag, 0);
  std::vector<std::string> counts;
  for (int i = 1; i <= 18; ++i) counts.push_back(std::to_string(i));
  counts.push_back("0");
  // Timer3's Tag goes 1 to 18, then is reset to 0 as it switches itself off. No later tick changes
  // it again.
  EXPECT_EQ(r.History("Timer3", "Tag"), counts) << "18 ticks, then cleared, and never again";
  EXPECT_EQ(r.History("Timer3", "Enabled"), std::vector<std::string>{"false"});
  // Timer1's Tag equals the number of seconds run, because no wait in this run resets it.
  EXPECT_EQ(w["Timer1"].tag, 30) << "Timer1 counts every tick until a wait clears it";
  EXPECT_TRUE(w["Timer1"].timerEnabled);
  EXPECT_TRUE(w["Timer2"].timerEnabled);
}

}  // namespace
