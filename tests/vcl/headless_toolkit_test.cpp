// The headless toolkit's clock, timers and scripted user: the ground every
// scenario test stands on, so its own rules are pinned here.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vcl/headless/headless_toolkit.h"
#include "vcl/vcl.h"
#include "winapi/fake/fake_system_calls.h"

namespace {

using namespace vcl;

class HeadlessTest : public ::testing::Test {
 protected:
  // The toolkit's options come from the constructor so that a derived fixture can set limits. The
  // application is therefore built in SetUp, once kit_ exists.
  explicit HeadlessTest(HeadlessOptions options = {}) : kit_(options) {}

  void SetUp() override {
    app_ = std::make_unique<TApplication>(kit_);
    app_->CreateForm(form_);
  }

  TTimer* MakeTimer(const std::string& name, std::vector<std::int64_t>* ticks) {
    auto* timer = new TTimer(form_);
    timer->Name = name;
    // Each tick records the virtual clock. The timer keeps its defaults, which the tests observe
    // as enabled from creation with 1000 ms between ticks.
    timer->OnTimer = [this, ticks](TObject*) { ticks->push_back(kit_.Now()); };
    return timer;
  }

  TButton* MakeButton(const std::string& name, TControl* parent, int* clicks) {
    auto* button = new TButton(form_);
    button->Name = name;
    // Parent decides whether a scripted click can reach the button.
    button->Parent = parent;
    button->OnClick = [clicks](TObject*) { ++*clicks; };
    return button;
  }

  // Shows the form the way Run does, without entering the loop.
  void Show() { form_->Visible = true; }

  winapi::FakeSystemCalls system_;
  winapi::ScopedSystemCalls use_{system_};
  HeadlessToolkit kit_;
  std::unique_ptr<TApplication> app_;
  TForm* form_ = nullptr;
};

TEST_F(HeadlessTest, EachWaitMovesTheClockToTheNextTick) {
  std::vector<std::int64_t> ticks;
  MakeTimer("t", &ticks);
  // With one timer and nothing else pending, each HandleMessage moves the clock to the timer's
  // next due moment and runs it: 1000, 2000, 3000.
  for (int i = 0; i < 3; ++i) app_->HandleMessage();
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 2000, 3000}));
  EXPECT_EQ(kit_.Now(), 3000);
}

TEST_F(HeadlessTest, ProcessMessagesHandlesWhatIsDueWithoutWaiting) {
  std::vector<std::int64_t> ticks;
  MakeTimer("t", &ticks);
  // ProcessMessages handles only what is already due and never moves the clock. So five calls at 0
  // run no tick, though each is counted.
  for (int i = 0; i < 5; ++i) app_->ProcessMessages();
  EXPECT_TRUE(ticks.empty());
  EXPECT_EQ(kit_.Now(), 0);
  EXPECT_EQ(kit_.ProcessMessagesCount(), 5u);
}

TEST_F(HeadlessTest, SwitchingOnOrANewIntervalRestartsATimerButRewritingDoesNot) {
  std::vector<std::int64_t> ticks;
  TTimer* timer = MakeTimer("t", &ticks);
  app_->HandleMessage();  // 1000
  kit_.Sleep(500);        // 1500: half-way to the next tick
  // Writing true to a timer that is already on, or writing Tag, leaves its schedule alone, so the
  // tick due at 2000 comes on time.
  timer->Enabled = true;  // already on: the count goes on
  timer->Tag = 7;         // nothing to do with time
  app_->HandleMessage();
  EXPECT_EQ(ticks.back(), 2000);

  timer->Enabled = false;
  kit_.Sleep(300);        // 2300
  // Switching off and on at 2300 restarts the count from there: 2300 + 1000 = 3300.
  timer->Enabled = true;  // a fresh interval from now
  app_->HandleMessage();
  EXPECT_EQ(ticks.back(), 3300);

  kit_.Sleep(200);  // 3500
  // A new interval at 3500 also restarts the count, now with 250: 3750.
  timer->Interval = 250;
  app_->HandleMessage();
  EXPECT_EQ(ticks.back(), 3750);
}

TEST_F(HeadlessTest, TheFirstWaitOfAFreeRunningTimerIsShorterThanTheLaterOnes) {
  // The flash run's wait: Timer1 runs from the window's creation and is only
  // cleared, not restarted, by the first wait; later waits restart it.
  TTimer* timer1 = new TTimer(form_);
  timer1->OnTimer = [timer1](TObject*) { timer1->Tag = timer1->Tag + 1; };
  // On the first call the timer is still on from creation, so writing true does not restart it.
  // Its fifth tick lands at 5000, 4600 ms after the start at 400. Each later call begins with the
  // timer off, so five ticks take exactly 5000 and one takes 1000.
  const auto waitTicks = [&](int n) {
    const std::int64_t start = kit_.Now();
    timer1->Enabled = true;
    timer1->Tag = 0;
    while (timer1->Tag < n) app_->HandleMessage();
    timer1->Enabled = false;
    return kit_.Now() - start;
  };
  kit_.Sleep(400);  // the window's construction and qualification took a while
  const std::int64_t first = waitTicks(5);
  EXPECT_GT(first, 4000);
  EXPECT_LT(first, 5000);
  EXPECT_EQ(waitTicks(5), 5000);
  EXPECT_EQ(waitTicks(1), 1000);
}

TEST_F(HeadlessTest, TimersTickWhileAMessageBoxIsOpenUntilItIsAnswered) {
  std::vector<std::int64_t> ticks;
  MakeTimer("t", &ticks);
  // The script answers Yes at 3500. While the box is open the clock runs and the timer ticks three
  // times. The toolkit records when the box was shown and answered.
  kit_.Expect(Yes("Go on?", "Burnkit", 3500));
  EXPECT_EQ(app_->MessageBox("Go on?", "Burnkit", MB_YESNO | MB_ICONINFORMATION), IDYES);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{1000, 2000, 3000}));
  ASSERT_EQ(kit_.MessageBoxes().size(), 1u);
  EXPECT_EQ(kit_.MessageBoxes()[0].shownAtMs, 0);
  EXPECT_EQ(kit_.MessageBoxes()[0].answeredAtMs, 3500);
}

TEST_F(HeadlessTest, BoxesAreMatchedByExactTextAndCaptionWithNullDistinctFromError) {
  // A null caption and the caption "Error" are different entries. The calls come in the opposite
  // order to the script, yet each finds its own entry and both are used up.
  kit_.Expect(Ok("Error 911!\nPlease contact your vendor!", kNullCaption));
  kit_.Expect(Ok("Error 911!\nPlease contact your vendor!", "Error"));
  EXPECT_EQ(app_->MessageBox("Error 911!\nPlease contact your vendor!", "Error", MB_OK), IDOK);
  EXPECT_EQ(app_->MessageBox("Error 911!\nPlease contact your vendor!", nullptr, MB_OK), IDOK);
  ASSERT_EQ(kit_.MessageBoxes().size(), 2u);
  EXPECT_EQ(kit_.MessageBoxes()[0].caption, Caption("Error"));
  EXPECT_EQ(kit_.MessageBoxes()[1].caption, kNullCaption);
  EXPECT_TRUE(kit_.UnusedScript().empty());
}

TEST_F(HeadlessTest, AnUnforeseenBoxFailsWithItsTextAndEveryLaterCallFailsToo) {
  kit_.Expect(Ok("Expected", "Burnkit"));
  try {
    // This box has no script entry, so the run halts with a reason that quotes its text, newline
    // escaped, and names the null caption.
    app_->MessageBox("Flash FW fail !\nPlease contact your vendor!", nullptr, MB_OK);
    FAIL() << "an unforeseen box must halt the run";
  } catch (const Halt& halt) {
    EXPECT_NE(halt.Reason().find("unforeseen message box \"Flash FW fail !\\nPlease contact your vendor!\" "
                                 "with null caption"),
              std::string::npos)
        << halt.Reason();
  }
  // The failure sticks: every later call throws Halt, even a MessageBox that matches a script
  // entry.
  EXPECT_TRUE(kit_.Failed());
  // Code that swallowed the halt is stopped at its next step.
  EXPECT_THROW(app_->ProcessMessages(), Halt);
  EXPECT_THROW(app_->HandleMessage(), Halt);
  EXPECT_THROW(app_->MessageBox("Expected", "Burnkit", MB_OK), Halt);
}

TEST_F(HeadlessTest, AnAnswerTheBoxDoesNotOfferFailsTheRun) {
  // Yes is scripted for an MB_OK box, which has no Yes button.
  kit_.Expect(Yes("Done.", "Burnkit"));
  try {
    app_->MessageBox("Done.", "Burnkit", MB_OK | MB_ICONINFORMATION);
    FAIL();
  } catch (const Halt& halt) {
    EXPECT_NE(halt.Reason().find("offer no such button"), std::string::npos) << halt.Reason();
  }
}

TEST_F(HeadlessTest, AWaitThatNothingCanEndFailsInsteadOfHanging) {
  try {
    // With no timer and nothing scheduled the wait could never end, so the toolkit halts.
    app_->HandleMessage();
    FAIL();
  } catch (const Halt& halt) {
    EXPECT_NE(halt.Reason().find("a wait that nothing can end"), std::string::npos) << halt.Reason();
  }
}

TEST_F(HeadlessTest, AnActionOnAWindowNotYetShownCannotEndAWait) {
  int clicks = 0;
  MakeButton("b", form_, &clicks);
  // The click is due at once, but the form was never shown. Nothing can deliver it or end the
  // wait, and the failure says the target is not on the screen.
  kit_.Schedule(ClickAt(0, "b"));
  EXPECT_THROW(app_->HandleMessage(), Halt);
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(kit_.Failure().find("not on the screen"), std::string::npos) << kit_.Failure();
}

class HeadlessLimitsTest : public HeadlessTest {
 protected:
  // A 10 000 ms virtual time limit, plus a second limit that the spinning test below runs into.
  HeadlessLimitsTest() : HeadlessTest(HeadlessOptions{10'000, 50}) {}
};

TEST_F(HeadlessLimitsTest, AnEndlessLoopWithARunningTimerHitsTheTimeLimit) {
  std::vector<std::int64_t> ticks;
  MakeTimer("t", &ticks);
  try {
    for (;;) app_->HandleMessage();
  } catch (const Halt& halt) {
    EXPECT_NE(halt.Reason().find("virtual time limit of 10000 ms"), std::string::npos) << halt.Reason();
  }
  // Ticks at 1000 through 10000 run, ten in all. The wait for the next one passes the limit and
  // halts.
  EXPECT_EQ(ticks.size(), 10u);
}

TEST_F(HeadlessLimitsTest, ALoopSpinningOnProcessMessagesFails) {
  std::vector<std::int64_t> ticks;
  MakeTimer("t", &ticks);
  try {
    while (ticks.empty()) app_->ProcessMessages();
    FAIL();
  } catch (const Halt& halt) {
    EXPECT_NE(halt.Reason().find("without time passing"), std::string::npos) << halt.Reason();
  }
}

TEST_F(HeadlessTest, UserActionsWaitForTheWindowAndRespectHiddenAndDisabledControls) {
  auto* panel = new TPanel(form_);
  panel->Name = "panel";
  panel->Parent = form_;
  int clicks = 0;
  TButton* button = MakeButton("button", panel, &clicks);
  // The click at 0 is held until the form appears at 1000 and is then delivered. The later clicks
  // meet a hidden panel, a disabled button and a disabled panel, and none is delivered. Calls run
  // their code at their moment.
  kit_.Schedule(ClickAt(0, "button"));     // before the form is shown: waits
  kit_.Schedule(CallAt(1500, "hide the panel", [panel] { panel->Visible = false; }));
  kit_.Schedule(ClickAt(2000, "button"));  // its parent is hidden
  kit_.Schedule(CallAt(2500, "show it, disable the button", [panel, button] {
    panel->Visible = true;
    button->Enabled = false;
  }));
  kit_.Schedule(ClickAt(3000, "button"));  // disabled
  kit_.Schedule(CallAt(3500, "disable the panel instead", [panel, button] {
    button->Enabled = true;
    panel->Enabled = false;
  }));
  kit_.Schedule(ClickAt(4000, "button"));  // parent disabled
  kit_.Sleep(1000);
  Show();
  while (!kit_.UnusedScript().empty()) app_->HandleMessage();

  EXPECT_EQ(clicks, 1);
  std::vector<bool> delivered;
  for (const auto& a : kit_.UserActions()) {
    // Only click entries are kept, in script order, each with whether it reached the button.
    if (a.action.rfind("click", 0) == 0) delivered.push_back(a.delivered);
  }
  EXPECT_EQ(delivered, (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(kit_.UserActions()[0].atMs, 1000) << "the early click came when the window did";
}

TEST_F(HeadlessTest, TheCloseBoxNeedsTheSystemMenu) {
  int closes = 0;
  form_->OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  // While biSystemMenu is off, the close box at 100 has no effect. After the call at 200 puts it
  // back, the close at 300 runs OnClose once. Because the handler leaves the action as passed in,
  // the main form's close terminates the application.
  form_->BorderIcons = form_->BorderIcons - biSystemMenu;
  kit_.Schedule(CloseBoxAt(100));
  kit_.Schedule(CallAt(200, "give the system menu back", [this] { form_->BorderIcons = form_->BorderIcons + biSystemMenu; }));
  kit_.Schedule(CloseBoxAt(300));
  Show();
  for (int i = 0; i < 3; ++i) app_->HandleMessage();
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(app_->Terminated());
}

// Closing once the program rests waits for a handler that is still waiting
// on its timer, for everything else the person was scripted to do, and for
// its own earliest moment; then it closes at once, without more waiting.
TEST_F(HeadlessTest, TheCloseAtRestComesWhenTheProgramWaitsForThePerson) {
  struct Case {
    const char* name;
    std::int64_t notBefore;
    std::int64_t laterClickAt;  // 0: none
    std::int64_t closedAt;
  };
  // The timer ticks every 1000 from 0, so the first click's five-tick wait ends at 5000. A later
  // click at 9000 postpones the close to 9000, and a notBefore of 20000 postpones it to 20000.
  const Case cases[] = {
      {"after the long handler", 0, 0, 5000},  // the fifth tick since 0
      {"after a later click", 0, 9000, 9000},
      {"not before its own moment", 20000, 0, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own toolkit, application and form, so no clock or script carries over
    // between cases.
    HeadlessToolkit kit;
    TApplication app(kit);
    TForm* form = nullptr;
    app.CreateForm(form);
    auto* timer = new TTimer(form);
    timer->OnTimer = [timer](TObject*) { timer->Tag = timer->Tag + 1; };
    int clicks = 0;
    auto* button = new TButton(form);
    button->Name = "work";
    button->Parent = form;
    // A handler that waits five ticks, as a run waits for its drive.
    button->OnClick = [&](TObject*) {
      ++clicks;
      // A second click returns at once, so only the first one waits on the timer.
      if (clicks > 1) return;
      const int until = timer->Tag + 5;
      while (timer->Tag < until) app.HandleMessage();
    };
    std::int64_t closedAt = -1;
    form->OnClose = [&](TObject*, TCloseAction&) {
      closedAt = kit.Now();
      // Terminate lets Run return once the close has been seen.
      app.Terminate();
    };
    kit.Schedule(CloseBoxAtRest(c.notBefore));
    kit.Schedule(ClickAt(100, "work"));
    if (c.laterClickAt != 0) kit.Schedule(ClickAt(c.laterClickAt, "work"));
    app.Run();
    EXPECT_FALSE(kit.Failed()) << kit.Failure();
    EXPECT_EQ(closedAt, c.closedAt);
    EXPECT_EQ(clicks, c.laterClickAt != 0 ? 2 : 1);
    EXPECT_TRUE(kit.UnusedScript().empty());
  }
}

// A program that never comes back to its main loop is not closed from
// inside its handler: the run meets the time limit and says so.
TEST(HeadlessCloseAtRest, AProgramThatNeverRestsMeetsTheTimeLimit) {
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  HeadlessOptions options;
  options.timeLimitMs = 60 * 1000;
  HeadlessToolkit kit(options);
  TApplication app(kit);
  TForm* form = nullptr;
  app.CreateForm(form);
  new TTimer(form);
  auto* button = new TButton(form);
  button->Name = "work";
  button->Parent = form;
  button->OnClick = [&](TObject*) {
    // The handler never returns to Run, so the close at rest can never come. The 60 s virtual
    // limit halts the run instead, and Run throws.
    for (;;) app.HandleMessage();
  };
  bool closed = false;
  form->OnClose = [&](TObject*, TCloseAction&) { closed = true; };
  kit.Schedule(ClickAt(100, "work"));
  kit.Schedule(CloseBoxAtRest());
  EXPECT_ANY_THROW(app.Run());
  EXPECT_FALSE(closed);
  EXPECT_NE(kit.Failure().find("virtual time limit"), std::string::npos) << kit.Failure();
}

TEST_F(HeadlessTest, APickSelectsTheLineAndRunsOnChangeLikeAPerson) {
  auto* combo = new TComboBox(form_);
  combo->Name = "list";
  combo->Parent = form_;
  combo->Items->Add("a");
  combo->Items->Add("b");
  std::vector<int> changes;
  combo->OnChange = [&](TObject*) { changes.push_back(combo->ItemIndex); };
  kit_.Schedule(PickAt(10, "list", 1));
  kit_.Schedule(PickAt(20, "list", 5));
  Show();
  app_->HandleMessage();
  EXPECT_EQ(changes, std::vector<int>{1});
  try {
    app_->HandleMessage();
    FAIL();
  } catch (const Halt& halt) {
    EXPECT_NE(halt.Reason().find("picks line 5 in 'list', which has 2 lines"), std::string::npos) << halt.Reason();
  }
}

TEST_F(HeadlessTest, NoUserActionReachesTheWindowBehindAModalBox) {
  int clicks = 0;
  MakeButton("b", form_, &clicks);
  std::vector<std::int64_t> ticks;
  MakeTimer("t", &ticks);
  Show();
  // The box is open from 0 to 2000. The timer ticks at 1000 and 2000 during it, but the click due
  // at 500 is held back from the window behind it.
  kit_.Schedule(ClickAt(500, "b"));
  kit_.Expect(Ok("Wait", "Burnkit", 2000));
  app_->MessageBox("Wait", "Burnkit", MB_OK);
  EXPECT_EQ(clicks, 0);
  EXPECT_EQ(ticks.size(), 2u);
  app_->ProcessMessages();  // the click was due long ago
  EXPECT_EQ(clicks, 1);
}

TEST_F(HeadlessTest, ChangesAreRecordedWithTheirMoment) {
  auto* bar = new TProgressBar(form_);
  bar->Name = "bar";
  bar->Position = 10;
  kit_.Sleep(250);
  bar->Position = 20;
  std::vector<std::string> seen;
  for (const auto& c : kit_.Changes()) {
    // Each change carries the virtual time at which it was written: 0 for the first, 250 after the
    // sleep.
    if (c.component == "bar" && c.property == "Position") seen.push_back(std::to_string(c.atMs) + ":" + c.value);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0:10", "250:20"}));
}

TEST_F(HeadlessTest, AnotherCopySeesTheApplicationWindowThroughTheRegistration) {
  // The application window seen through the fake system reports the minimized state set here.
  // Restore and RaiseLastActivePopup on it reach the toolkit, which counts each once.
  kit_.SetMinimized(true);
  winapi::TopLevelWindow& window = kit_.ApplicationWindow();
  EXPECT_TRUE(window.IsMinimized());
  window.Restore();
  window.RaiseLastActivePopup();
  EXPECT_FALSE(window.IsMinimized());
  EXPECT_EQ(kit_.RestoreCount(), 1);
  EXPECT_EQ(kit_.RaiseCount(), 1);
}

}  // namespace
