// The components as state holders: what a write changes, what it reports to
// the toolkit, and the few rules the component library enforces itself.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vcl/headless/headless_toolkit.h"
#include "vcl/vcl.h"
#include "winapi/fake/fake_system_calls.h"

namespace {

using namespace vcl;

class ComponentsTest : public ::testing::Test {
 protected:
  winapi::FakeSystemCalls system_;
  winapi::ScopedSystemCalls use_{system_};
  HeadlessToolkit kit_;
  std::unique_ptr<TApplication> app_ = std::make_unique<TApplication>(kit_);
  TForm* form_ = nullptr;

  void SetUp() override { app_->CreateForm(form_); }

  std::vector<std::string> ChangesOf(const std::string& property) const {
    std::vector<std::string> values;
    for (const auto& c : kit_.Changes()) {
      if (c.property == property) values.push_back(c.component + "=" + c.value);
    }
    return values;
  }
};

// Of the four writes only two change the value: the first true matches the default, and the second
// false repeats the first. So the log holds just "b=false" then "b=true".
TEST_F(ComponentsTest, AWriteIsReportedOnlyWhenItChangesTheValue) {
  auto* button = new TButton(form_);
  button->Name = "b";
  button->Enabled = true;  // already true
  button->Enabled = false;
  button->Enabled = false;
  button->Enabled = true;
  EXPECT_EQ(ChangesOf("Enabled"), (std::vector<std::string>{"b=false", "b=true"}));
}

// Tag reads back the stored int, so two read-add-write rounds from the default give 2. For sets,
// minus removes a member and plus adds one. Equality ignores the order in which members were
// listed.
TEST_F(ComponentsTest, ArithmeticAndSetsReadLikeTheComponentLibrary) {
  auto* timer = new TTimer(form_);
  timer->Tag = timer->Tag + 1;
  timer->Tag = timer->Tag + 1;
  EXPECT_EQ(timer->Tag, 2);

  form_->BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
  form_->BorderIcons = form_->BorderIcons - biSystemMenu;
  EXPECT_FALSE(form_->BorderIcons().Contains(biSystemMenu));
  EXPECT_TRUE(form_->BorderIcons().Contains(biMinimize));
  // HasCloseBox follows biSystemMenu alone. With it removed the form has no close box, even though
  // biMinimize remains.
  EXPECT_FALSE(form_->HasCloseBox());
  form_->BorderIcons = form_->BorderIcons + biSystemMenu;
  EXPECT_TRUE(form_->HasCloseBox());
  EXPECT_EQ(form_->BorderIcons(), (TBorderIcons{biMinimize, biSystemMenu}));
}

TEST_F(ComponentsTest, ComboBoxSelectionNamesALineOrNone) {
  auto* combo = new TComboBox(form_);
  // A new combo box with no lines selects nothing.
  EXPECT_EQ(combo->ItemIndex, -1);
  combo->Items->Add("drive 0");
  combo->Items->Add("drive 1");
  combo->ItemIndex = 1;
  EXPECT_EQ(combo->ItemIndex, 1);
  // An index that names no line selects none, as the list control does.
  combo->ItemIndex = 2;
  // With two lines (0 and 1), index 2 is past the end and reads back as -1. Any negative index
  // such as -5 does the same.
  EXPECT_EQ(combo->ItemIndex, -1);
  combo->ItemIndex = -5;
  EXPECT_EQ(combo->ItemIndex, -1);
  combo->ItemIndex = 1;
  // Clearing the lines under a selection of 1 drops it to -1.
  combo->Items->Clear();
  EXPECT_EQ(combo->ItemIndex, -1) << "a selection whose line went away selects nothing";
}

TEST_F(ComponentsTest, ComboBoxLinesAreReplacedInPlaceAndCheckedForRange) {
  auto* combo = new TComboBox(form_);
  combo->Name = "cb";
  combo->Items->Add("old 0");
  combo->Items->Add("old 1");
  combo->ItemIndex = 1;
  // Writing through Strings replaces one line, keeping the count and the selection. It reports the
  // whole list joined with '|' as a single Items change.
  combo->Items->Strings[1] = "new 1";
  EXPECT_EQ(combo->Items->Lines(), (std::vector<std::string>{"old 0", "new 1"}));
  EXPECT_EQ(std::string(combo->Items->Strings[1]), "new 1");
  EXPECT_EQ(combo->ItemIndex, 1) << "replacing a line keeps the selection";
  EXPECT_EQ(ChangesOf("Items").back(), "cb=old 0|new 1");

  try {
    // An index equal to the count (2 for two lines) raises, and the message carries that index. A
    // negative index raises on a read as well.
    combo->Items->Strings[2] = "none";
    FAIL() << "replacing a line that does not exist must raise";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (2)");
  }
  EXPECT_THROW((void)std::string(combo->Items->Strings[-1]), Exception);
}

TEST_F(ComponentsTest, PickingALineSelectsItAndRunsOnChange) {
  auto* combo = new TComboBox(form_);
  combo->Items->Add("a");
  combo->Items->Add("b");
  std::vector<int> seen;
  combo->OnChange = [&](TObject* sender) {
    EXPECT_EQ(sender, combo);
    seen.push_back(combo->ItemIndex);
  };
  combo->ItemIndex = 0;  // the program's own selection runs no handler
  combo->PickLine(1);
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST_F(ComponentsTest, ProgressPositionStaysInRange) {
  auto* bar = new TProgressBar(form_);
  EXPECT_EQ(bar->Min, 0);
  EXPECT_EQ(bar->Max, 100);
  // Position is held in [Min, Max]. 150 becomes 100 with the defaults, 61 becomes 60 once Max is
  // 60, and -3 becomes Min, 0.
  bar->Position = 150;
  EXPECT_EQ(bar->Position, 100);
  bar->Max = 60;
  bar->Position = 61;
  EXPECT_EQ(bar->Position, 60);
  bar->Position = -3;
  EXPECT_EQ(bar->Position, 0);
}

TEST_F(ComponentsTest, ControlsShowTheirParentsFontUntilTheyGetTheirOwn) {
  form_->Font->Name = "Verdana";
  form_->Font->Height = -11;
  auto* panel = new TPanel(form_);
  panel->Parent = form_;
  auto* label = new TLabel(form_);
  label->Parent = panel;
  // A new label follows its parent's font. Here that is the panel's, which in turn follows the
  // form's.
  EXPECT_TRUE(label->ParentFont);
  EXPECT_EQ(label->EffectiveFont().Name(), "Verdana");
  EXPECT_EQ(label->EffectiveFont().Height(), -11);

  // The parent's font changes: followers follow, through nested panels.
  form_->Font->Height = -12;
  EXPECT_EQ(label->EffectiveFont().Height(), -12);

  // An own value keeps the rest of the inherited font and stops following.
  label->Font->Style = TFontStyles{fsBold};
  EXPECT_FALSE(label->ParentFont);
  EXPECT_EQ(label->Font->Name(), "Verdana");
  EXPECT_EQ(label->Font->Height(), -12);
  form_->Font->Height = -20;
  // After the form moves to -20 the label keeps its own -12. The panel still follows and reads -20
  // through its own Font.
  EXPECT_EQ(label->Font->Height(), -12);
  EXPECT_EQ(panel->Font->Height(), -20);
}

TEST_F(ComponentsTest, ShowingAndUsableFollowEveryParentAndTheForm) {
  auto* panel = new TPanel(form_);
  panel->Parent = form_;
  auto* button = new TButton(form_);
  button->Parent = panel;
  // Showing needs the control's Visible and that of every parent up to a visible form.
  // CanTakeUserInput also needs Enabled along the same chain.
  EXPECT_FALSE(button->Showing()) << "the form is not on the screen yet";
  form_->Visible = true;
  EXPECT_TRUE(button->Showing());
  EXPECT_TRUE(button->CanTakeUserInput());
  panel->Visible = false;
  EXPECT_FALSE(button->Showing());
  EXPECT_TRUE(button->Visible) << "its own flag is untouched";
  panel->Visible = true;
  panel->Enabled = false;
  // A disabled parent leaves the button on screen but unusable.
  EXPECT_TRUE(button->Showing());
  EXPECT_FALSE(button->CanTakeUserInput());
  auto* loose = new TButton(form_);
  EXPECT_FALSE(loose->Showing()) << "a control without a parent is on no screen";
}

TEST_F(ComponentsTest, SetFocusOnlyTakesAControlThatCanHaveIt) {
  auto* combo = new TComboBox(form_);
  combo->Parent = form_;
  auto* hidden = new TComboBox(form_);
  hidden->Parent = form_;
  hidden->Visible = false;
  // A hidden control cannot take focus, so ActiveControl stays null.
  hidden->SetFocus();
  EXPECT_EQ(form_->ActiveControl, nullptr);
  combo->SetFocus();
  // A focusable control is stored in ActiveControl even though the form is not yet visible.
  EXPECT_EQ(form_->ActiveControl, combo) << "remembered until the form is shown";
  delete combo;
  EXPECT_EQ(form_->ActiveControl, nullptr) << "a control that goes away leaves no dangling focus";
}

TEST_F(ComponentsTest, ParentGoingAwayLeavesItsChildrenStandingAlone) {
  auto* panel = new TPanel(form_);
  panel->Parent = form_;
  auto* button = new TButton(form_);  // created after: outlives the panel below
  button->Parent = panel;
  // Deleting the panel detaches its child and removes the panel from the form. The form is left
  // with no controls, since the button had the panel, not the form, as parent.
  delete panel;
  EXPECT_EQ(button->Parent, nullptr);
  EXPECT_EQ(form_->Controls().size(), 0u);
}

TEST_F(ComponentsTest, ClosingTheMainFormEndsTheApplicationUnlessTheHandlerRefuses) {
  std::vector<TCloseAction> seen;
  TCloseAction answer = caNone;
  form_->OnClose = [&](TObject*, TCloseAction& action) {
    seen.push_back(action);
    action = answer;
  };
  // Each Close passes caHide into OnClose, as seen records, and the handler's answer decides.
  // caNone keeps the application running. caHide on the main form terminates it.
  form_->Close();
  EXPECT_FALSE(app_->Terminated()) << "caNone keeps the form";
  answer = caHide;
  form_->Close();
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(seen, (std::vector<TCloseAction>{caHide, caHide}));
}

TEST_F(ComponentsTest, ClosingAnotherFormHidesIt) {
  TForm* second = nullptr;
  app_->CreateForm(second);
  second->Visible = true;
  // The second form is not the main form, so closing it only hides it.
  second->Close();
  EXPECT_FALSE(second->Visible);
  EXPECT_FALSE(app_->Terminated());
  EXPECT_EQ(app_->MainForm(), form_) << "the first form created stays the main form";
}

// Probe checks whether the caller's variable already points at the object under construction. That
// holds only if CreateForm stores the pointer before the constructor runs.
struct Probe : TForm {
  static inline Probe** variable = nullptr;
  static inline bool sawItself = false;
  explicit Probe(TComponent* owner) : TForm(owner) { sawItself = (*variable == this); }
};

struct Throwing : TForm {
  explicit Throwing(TComponent* owner) : TForm(owner) {
    // The label is owned by the form that is failing, so the test relies on CreateForm disposing
    // of it along with the form.
    new TLabel(this);  // owned: must not leak when the constructor fails
    throw Exception("cannot build");
  }
};

TEST_F(ComponentsTest, CreateFormSetsTheVariableBeforeTheConstructorRuns) {
  Probe* probe = nullptr;
  // The static must point at the variable before CreateForm, since the constructor reads it.
  Probe::variable = &probe;
  app_->CreateForm(probe);
  EXPECT_TRUE(Probe::sawItself);
  EXPECT_NE(probe, nullptr);

  Throwing* broken = nullptr;
  // CreateForm passes the constructor's exception on and leaves the variable null.
  EXPECT_THROW(app_->CreateForm(broken), Exception);
  EXPECT_EQ(broken, nullptr) << "a form that failed to build is not left behind";
}

TEST_F(ComponentsTest, AnEventHandlersExceptionIsShownAndTheLoopGoesOn) {
  // HandleEvent catches what a handler throws and shows it in a box captioned with the application
  // title. An Exception or std::exception shows its message, and anything else a fixed text. Each
  // box is scripted with OK, in order.
  app_->SetTitle("ZOV Rembrick");
  kit_.Expect(Ok("disk on fire", "ZOV Rembrick"));
  kit_.Expect(Ok("bad_alloc-like", "ZOV Rembrick"));
  kit_.Expect(Ok("An unexpected error occurred.", "ZOV Rembrick"));
  app_->HandleEvent([] { throw Exception("disk on fire"); });
  app_->HandleEvent([] { throw std::runtime_error("bad_alloc-like"); });
  app_->HandleEvent([] { throw 42; });
  ASSERT_EQ(kit_.MessageBoxes().size(), 3u);
  for (const auto& box : kit_.MessageBoxes()) EXPECT_EQ(box.flags, MB_OK | MB_ICONERROR);
  // A toolkit's halt is no error of the program: it goes on to the caller.
  EXPECT_THROW(app_->HandleEvent([] { throw Halt("script over"); }), Halt);
}

TEST_F(ComponentsTest, TheTitleRegistersTheApplicationWindowUnderIt) {
  EXPECT_TRUE(system_.RegisteredTitles().empty());
  // Setting the title registers the application window under it in the fake system, and a new
  // title replaces the old one.
  app_->SetTitle("ZOV Rembrick");
  EXPECT_EQ(system_.RegisteredTitles(), std::vector<std::string>{"ZOV Rembrick"});
  app_->SetTitle("Other");
  EXPECT_EQ(system_.RegisteredTitles(), std::vector<std::string>{"Other"});
  // Destroying the application removes the registration and clears the global Application pointer.
  app_.reset();
  EXPECT_TRUE(system_.RegisteredTitles().empty()) << "a window that is gone cannot be found";
  EXPECT_EQ(Application, nullptr);
}

TEST(ColorToRGB, SystemColoursHaveTheDocumentedValues) {
  // System colour constants map to fixed RGB values. A plain colour has its bytes swapped, so
  // 0x0000FF comes back as 0xFF0000.
  EXPECT_EQ(ColorToRGB(clBtnFace), 0xF0F0F0u);
  EXPECT_EQ(ColorToRGB(clInactiveBorder), 0xF4F7FCu);
  EXPECT_EQ(ColorToRGB(clWindowText), 0x000000u);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFFu);
  EXPECT_EQ(ColorToRGB(0x0000FF), 0xFF0000u) << "0x00BBGGRR: pure red";
}

}  // namespace
