// While a drive holds a command the window serves the desktop and nothing of
// the program runs: no timer of the window ticks, no click, pick or close is
// acted on. The single pump after the command is still the one place where
// handlers run, and the drive receives exactly what it receives when it
// answers at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"
#include "vcl/vcl.h"

namespace {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;

constexpr char kCompletion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";

// The default drive, but PROGRAM FLASH goes through the simulator's worker,
// where the test holds it (PauseCompletions) for as long as it likes.
constexpr char kHeldProgramFlash[] =
    R"({"adapters": [{"devices": [{"target": 0, "command_delays_ms": {"program_flash": 1}}]}]})";

// Every command as the drive received it and how it ended; whether the
// simulator's worker completed it is the simulator's own business.
std::vector<std::string> Received(const ScenarioResult& r) {
  std::vector<std::string> lines;
  for (const auto& e : r.trace) {
    if (e.kind != aspisim::TraceKind::Exec) continue;
    std::string cdb;
    for (const auto b : e.cdb) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      cdb += hex;
    }
    lines.push_back(cdb + " flags " + std::to_string(e.flags) + " len " + std::to_string(e.bufLen) + " out " +
                    std::to_string(e.dataOutDigest) + " in " + std::to_string(e.dataInDigest) + " status " +
                    std::to_string(e.status) + " sense " + (e.senseWritten ? std::to_string(e.sense[2]) : "-"));
  }
  return lines;
}

ScenarioResult UpdateWithoutHold() {
  Scenario s;
  s.Drives();
  s.Answer(burnkit::testing::AdministratorYes());
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  return s.Run();
}

TEST(CommandPending, NoHandlerRunsWhileTheDriveHoldsProgramFlashAndThePumpAfterItIsStillOne) {
  const ScenarioResult plain = UpdateWithoutHold();
  ASSERT_EQ(plain.failure, "") << plain;

  // Each time the program serves the desktop, half a second of virtual time
  // passes: the window's three timers come due twenty times over the hold.
  vcl::HeadlessOptions options;
  options.msPerServe = 500;
  options.timeLimitMs = 120000;  // a hold that never ends fails in seconds
  Scenario s(options);
  vcl::HeadlessToolkit& kit = s.Toolkit();
  s.Drives(kHeldProgramFlash);
  s.Answer(burnkit::testing::AdministratorYes());

  std::size_t changesAtHold = 0;
  std::size_t actionsAtHold = 0;
  std::uint64_t pumpsAtHold = 0;
  bool checkedDuringHold = false;
  s.Do(vcl::CallAt(500, "hold PROGRAM FLASH", [] { aspisim::PauseCompletions(); }));
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  // Everything a person might do while the drive programs its flash.
  s.Do(vcl::CallAt(1500, "the hold has begun", [&] {
    ASSERT_GT(kit.ServeDesktopCount(), 0u) << "called only while the program serves the desktop";
    ASSERT_FALSE(kit.Changes().empty());
    EXPECT_EQ(kit.Changes().back().component, "ProgressBar1");
    EXPECT_EQ(kit.Changes().back().value, "45") << "the last thing before the hold: the bar shows programming";
    changesAtHold = kit.Changes().size();
    actionsAtHold = kit.UserActions().size();
    pumpsAtHold = kit.ProcessMessagesCount();
  }));
  s.Do(vcl::ClickAt(2000, "btnExit"));
  for (int i = 0; i < 7; ++i) s.Do(vcl::ClickAt(3000 + i, "eUpdate"));
  s.Do(vcl::PickAt(4000, "cbDrv", 0));
  s.Do(vcl::CloseBoxAt(5000));
  s.Do(vcl::CallAt(11000, "ten seconds into the hold", [&] {
    checkedDuringHold = true;
    aspisim::ResumeCompletions();  // first: a failed check below must not keep the drive holding
    EXPECT_EQ(kit.Changes().size(), changesAtHold) << "no timer ticked, no handler changed anything";
    EXPECT_EQ(kit.ProcessMessagesCount(), pumpsAtHold) << "no pump while the command is pending";
    // Besides this step, only the close request was answered: refused.
    EXPECT_EQ(kit.UserActions().size(), actionsAtHold + 2);
    if (kit.UserActions().size() > actionsAtHold) {
      EXPECT_EQ(kit.UserActions()[actionsAtHold].atMs, 5000);
      EXPECT_FALSE(kit.UserActions()[actionsAtHold].delivered);
    }
    EXPECT_TRUE(kit.Busy()) << "a command held this long shows the program busy";
  }));
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  const ScenarioResult held = s.Run();
  ASSERT_EQ(held.failure, "") << held;
  ASSERT_TRUE(checkedDuringHold);
  EXPECT_EQ(held.exitCode, 0);
  EXPECT_EQ(held.BoxTexts(), (std::vector<std::string>{burnkit::testing::kAdministratorPrompt, kCompletion}));
  EXPECT_EQ(kit.BusyShownCount(), 1) << "only the held command looked busy";
  EXPECT_FALSE(kit.Busy());

  // The hold ended at the first change after it: the pump. There each timer
  // ticked once, however many intervals had passed, as a QTimer would.
  ASSERT_GT(held.changes.size(), changesAtHold);
  const std::int64_t pumpAt = held.changes[changesAtHold].atMs;
  EXPECT_GE(pumpAt, 11000);
  const auto ticksAtPump = std::count_if(held.changes.begin(), held.changes.end(), [&](const vcl::PropertyChange& c) {
    return c.atMs == pumpAt && c.component == "Timer3" && c.property == "Tag";
  });
  EXPECT_EQ(ticksAtPump, 1);
  // The person's clicks and pick waited for the pump and were taken there
  // (Exit is disabled during a run; the gesture and the pick change nothing).
  for (const auto& action : held.userActions) {
    if (action.action.find("eUpdate") != std::string::npos || action.action.find("cbDrv") != std::string::npos) {
      EXPECT_EQ(action.atMs, pumpAt) << action.action;
      EXPECT_TRUE(action.delivered) << action.action;
    }
    if (action.action.find("btnExit") != std::string::npos) {
      EXPECT_EQ(action.atMs, pumpAt);
      EXPECT_FALSE(action.delivered);
    }
  }

  // The same update without the hold: the same commands and answers, and the
  // same number of pumps — the hold added none.
  EXPECT_EQ(Received(held), Received(plain));
  EXPECT_EQ(held.processMessagesCount, plain.processMessagesCount);
}

// The end of a held command wakes the program through the event its manager
// signals: the simulator completes PROGRAM FLASH exactly as the program goes
// to sleep on the event, and that sleep ends signalled. No wake is the
// program's own doing: every wait that timed out was the desktop's turn
// (one more at most, for a completion caught between the manager's status
// and its signal). The test itself never waits on the wall clock.
TEST(CommandPending, TheEndOfAHeldCommandWakesTheProgramThroughTheEventItsManagerSignals) {
  vcl::HeadlessOptions options;
  options.msPerServe = 500;
  options.timeLimitMs = 120000;
  Scenario s(options);
  vcl::HeadlessToolkit& kit = s.Toolkit();
  s.Drives(kHeldProgramFlash);
  s.Answer(burnkit::testing::AdministratorYes());
  s.Do(vcl::CallAt(500, "hold PROGRAM FLASH", [] { aspisim::PauseCompletions(); }));
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  bool released = false;
  s.Do(vcl::CallAt(3000, "end the hold as the program next sleeps", [&] {
    ASSERT_GT(kit.ServeDesktopCount(), 0u) << "the hold has begun";
    EXPECT_EQ(s.System().EventCounts().signalledAfterAction, 0);
    s.System().OnNextEventWait([&] {
      released = true;
      aspisim::ResumeCompletions();
    });
  }));
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  const ScenarioResult r = s.Run();
  aspisim::ResumeCompletions();  // whatever happened, the drive holds nothing now
  ASSERT_EQ(r.failure, "") << r;
  ASSERT_TRUE(released) << "the program never slept on the event after the hold began";
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.BoxTexts(), (std::vector<std::string>{burnkit::testing::kAdministratorPrompt, kCompletion}));
  const winapi::FakeEventCounts& events = s.System().EventCounts();
  EXPECT_EQ(events.signalledAfterAction, 1) << "the held command's end did not wake the sleeping program";
  EXPECT_EQ(events.waits, events.signalled + events.timedOut) << "a wait on the event failed";
  const int serves = static_cast<int>(kit.ServeDesktopCount());
  EXPECT_GE(events.timedOut, serves);
  EXPECT_LE(events.timedOut, serves + 1) << "the program woke by itself, not for the desktop nor the drive";
}

// Commands that the drive answers within the wait's first moments never serve
// the desktop: the whole update of the default drive runs as before.
TEST(CommandPending, AnUpdateWhoseCommandsEndAtOnceNeverServesTheDesktop) {
  Scenario s;
  s.Drives();
  s.Answer(burnkit::testing::AdministratorYes());
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  const ScenarioResult r = s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_EQ(s.Toolkit().ServeDesktopCount(), 0u);
  EXPECT_EQ(s.Toolkit().BusyShownCount(), 0);
}

}  // namespace
