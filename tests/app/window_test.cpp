// The main window on the headless toolkit: its design, its handlers and the
// hook through which the flash run moves the progress bar.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/main.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/commands.h"
#include "support/program_state.h"
#include "support/simulated_drives.h"
#include "vcl/headless/headless_toolkit.h"
#include "winapi/fake/fake_system_calls.h"

namespace {

using burnkit::Form1;
using vcl::ClickAt;
using vcl::PickAt;

// Builds the main window once per test with no manager loaded. Start-up then shows the no-device
// box and leaves the rest as designed.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Globals such as Form1, DriveTable and the click count outlive a test. They are reset both
    // before and after each test.
    burnkit::testing::ResetProgramState();
    // No manager, so no drive: start-up shows its box and leaves the window
    // as designed but for the list and the caption.
    kit_.Expect(vcl::Ok(burnkit::testing::kNoDeviceMessage, "Burnkit"));
    app_ = std::make_unique<vcl::TApplication>(kit_);
    app_->CreateForm(Form1);
    // Handlers that hit-test or show controls need the window on the screen, as Run would leave
    // it.
    Form1->Visible = true;  // on the screen, as Run puts it
  }
  void TearDown() override {
    app_.reset();
    burnkit::testing::ResetProgramState();
  }

  // Delivers every scripted action due until `untilMs`.
  void RunUntil(std::int64_t untilMs) {
    // The stop action is scheduled at untilMs, and messages are handled until it has run. Every
    // action due earlier has been delivered by then.
    kit_.Schedule(vcl::CallAt(untilMs, "stop", [this] { stop_ = true; }));
    stop_ = false;
    while (!stop_) app_->HandleMessage();
  }

  // system_ is declared before use_, so the fake is installed after it exists and removed before
  // it is destroyed.
  winapi::FakeSystemCalls system_;
  winapi::ScopedSystemCalls use_{system_};
  vcl::HeadlessToolkit kit_;
  std::unique_ptr<vcl::TApplication> app_;
  bool stop_ = false;
};

// ---- design -----------------------------------------------------------------

struct DesignRow {
  const char* name;
  const char* className;
  const char* parent;
  int left, top, width, height;
  const char* caption;
  int fontHeight;
  bool bold;
  bool visible;
  bool enabled;
  int tabOrder;
  bool tabStop;
};

// In creation order: later controls lie above earlier ones. Start-up with no
// drive hides the list and, the revision text not being empty, enables Update.
const DesignRow kDesign[] = {
    {"Label2", "TLabel", "Form1", 16, 44, 103, 16, "Update F/W to ", -13, false, true, true, 0, false},
    {"Panel1", "TPanel", "Form1", 16, 72, 320, 40, "Can't recognize device!", -11, true, true, true, 2, false},
    {"cbDrv", "TComboBox", "Form1", 16, 8, 320, 21, "", -11, false, false, true, 0, true},
    {"pCtrl", "TPanel", "Form1", 16, 64, 320, 49, "", -11, false, false, true, 1, false},
    {"bbFlash", "TBitBtn", "pCtrl", 8, 8, 105, 30, "Update", -13, true, true, true, 0, true},
    {"btnExit", "TButton", "pCtrl", 208, 8, 100, 30, "Exit", -13, true, true, true, 1, true},
    {"eUpdate", "TEdit", "Form1", 120, 40, 217, 21, "", -11, true, true, true, 3, false},
    {"ProgressBar1", "TProgressBar", "Form1", 16, 128, 320, 18, "", -11, false, true, true, 4, false},
};

TEST_F(WindowTest, ControlsFollowTheDesign) {
  const vcl::WindowState w = kit_.Window();
  std::vector<std::string> order;
  for (const auto& c : w.components) order.push_back(c.name);
  EXPECT_EQ(order, (std::vector<std::string>{"Label2", "Panel1", "cbDrv", "pCtrl", "bbFlash", "btnExit", "eUpdate",
                                             "ProgressBar1", "Timer1", "Timer2", "Timer3"}));
  for (const DesignRow& row : kDesign) {
    SCOPED_TRACE(row.name);
    const vcl::ControlState& c = w[row.name];
    EXPECT_EQ(c.className, row.className);
    EXPECT_EQ(c.parent, row.parent);
    EXPECT_EQ(c.left, row.left);
    EXPECT_EQ(c.top, row.top);
    EXPECT_EQ(c.width, row.width);
    EXPECT_EQ(c.height, row.height);
    EXPECT_EQ(c.caption, row.caption);
    EXPECT_EQ(c.fontName, "Verdana");
    EXPECT_EQ(c.fontHeight, row.fontHeight);
    EXPECT_EQ(c.fontBold, row.bold);
    EXPECT_EQ(c.visible, row.visible);
    EXPECT_EQ(c.enabled, row.enabled);
    // Labels take no focus, so their tab order is not compared.
    if (std::string(row.className) != "TLabel") {
      EXPECT_EQ(c.tabOrder, row.tabOrder);
    }
    EXPECT_EQ(c.tabStop, row.tabStop);
  }
  EXPECT_TRUE(Form1->eUpdate->ReadOnly);
  EXPECT_EQ(Form1->eUpdate->Color, vcl::clInactiveBorder);
  EXPECT_EQ(Form1->cbDrv->Style, vcl::csDropDownList);
  EXPECT_EQ(Form1->cbDrv->ItemHeight, 13);
  EXPECT_EQ(Form1->ProgressBar1->Min, 0);
  EXPECT_EQ(Form1->ProgressBar1->Max, 100);
  EXPECT_EQ(Form1->ProgressBar1->Position, 0);
  // bbFlash is visible itself, but it does not show while its parent panel pCtrl is hidden.
  EXPECT_FALSE(w["bbFlash"].showing) << "pCtrl hides Update and Exit until start-up shows them";
}

TEST_F(WindowTest, TheFormFollowsTheDesign) {
  EXPECT_EQ(Form1->Caption, " BurnkitXR v4.7") << "start-up sets it with one leading blank";
  EXPECT_EQ(Form1->ClientWidth, 348);
  EXPECT_EQ(Form1->ClientHeight, 149);
  EXPECT_EQ(Form1->Left, 188);
  EXPECT_EQ(Form1->Top, 122);
  EXPECT_EQ(Form1->Position, vcl::poScreenCenter);
  EXPECT_EQ(Form1->BorderStyle, vcl::bsSingle);
  EXPECT_EQ(Form1->BorderIcons, (vcl::TBorderIcons{vcl::biSystemMenu, vcl::biMinimize}));
  EXPECT_EQ(Form1->FormStyle, vcl::fsStayOnTop);
  EXPECT_EQ(Form1->Color, vcl::clBtnFace);
  EXPECT_EQ(Form1->Font->Name, "Verdana");
  EXPECT_EQ(Form1->Font->Height, -11);
  EXPECT_EQ(Form1->Font->Charset, vcl::ANSI_CHARSET);
  EXPECT_EQ(Form1->Font->Color, vcl::clWindowText);
  EXPECT_FALSE(Form1->Font->Style().Contains(vcl::fsBold));
  for (vcl::TTimer* timer : {Form1->Timer1, Form1->Timer2, Form1->Timer3}) {
    EXPECT_TRUE(timer->Enabled);
    EXPECT_EQ(timer->Interval, 1000u);
    EXPECT_EQ(timer->Tag, 0);
  }
}

// ---- handlers ---------------------------------------------------------------

TEST_F(WindowTest, PickingALineChangesOnlyTheCurrentDrive) {
  Form1->cbDrv->Visible = true;
  for (int i = 0; i < 3; ++i) Form1->cbDrv->Items->Add("drive " + std::to_string(i));
  Form1->cbDrv->ItemIndex = 0;
  // Only entries 0 and 2 are filled in. The copy taken in the next lines checks that picking a
  // line changes Current and nothing else.
  burnkit::DriveTable.Count = 3;
  burnkit::DriveTable.Address[0] = 0x0001;
  burnkit::DriveTable.Address[2] = 0x0103;
  const burnkit::DriveTableType before = burnkit::DriveTable;
  kit_.Schedule(PickAt(100, "cbDrv", 2));
  RunUntil(200);
  EXPECT_EQ(burnkit::DriveTable.Current, 2);
  EXPECT_EQ(burnkit::DriveTable.Count, before.Count);
  for (unsigned i = 0; i < burnkit::kMaxDrives; ++i) EXPECT_EQ(burnkit::DriveTable.Address[i], before.Address[i]);
  EXPECT_EQ(Form1->cbDrv->ItemIndex, 2);
  EXPECT_FALSE(app_->Terminated());
}

TEST_F(WindowTest, NoSelectionIsStoredAsTheLow8BitsOfMinusOne) {
  // ItemIndex is still -1, as nothing was picked. The stored Current of 255 is -1 kept in 8 bits.
  Form1->cbDrvChange(Form1->cbDrv);
  EXPECT_EQ(burnkit::DriveTable.Current, 255);
}

struct GestureRow {
  int clicks;
  bool enabledAfter;
};

TEST_F(WindowTest, TheClickGestureEnablesUpdateOnTheChosenClickAndAgainAfterTheCountWraps) {
  const std::vector<GestureRow> rows = {
      {1, false},
      {burnkit::kUpdateGestureClicks - 1, false},
      {burnkit::kUpdateGestureClicks, true},  // the click that completes the gesture
      {burnkit::kUpdateGestureClicks + 1, false},
      {255, false},
      {256, false},  // the count is back at 0
      {256 + burnkit::kUpdateGestureClicks - 1, false},
      {256 + burnkit::kUpdateGestureClicks, true},
  };
  // Clicks accumulate across rows. Each row adds only the clicks needed to reach its total, so
  // after 256 clicks the count has wrapped.
  int clicked = 0;
  for (const GestureRow& row : rows) {
    SCOPED_TRACE("click " + std::to_string(row.clicks));
    // Update is disabled and ForceMode cleared before each row, so a row expecting true proves
    // that its own last click set them.
    Form1->bbFlash->Enabled = false;  // a click that does not complete the gesture must not enable it
    burnkit::ForceMode = false;
    for (; clicked < row.clicks; ++clicked) kit_.Schedule(ClickAt(kit_.Now() + 10, "eUpdate"));
    RunUntil(kit_.Now() + 20);
    // The count is taken modulo 256. For example, 256 + kUpdateGestureClicks clicks leave it at
    // kUpdateGestureClicks, which enables Update a second time.
    EXPECT_EQ(burnkit::UpdateClickCount, row.clicks % 256);
    EXPECT_EQ(Form1->bbFlash->Enabled, row.enabledAfter);
    EXPECT_EQ(burnkit::ForceMode, row.enabledAfter);
  }
  EXPECT_FALSE(app_->Terminated());
  EXPECT_EQ(Form1->eUpdate->Text, "DK73") << "nothing shows the count";
}

TEST_F(WindowTest, ExitAndTheCloseBoxBothEndTheApplicationAndFreeTheManagerOnce) {
  system_.AddLibrary(".\\wnaspi32.dll", {});
  burnkit::AspiLibrary = system_.LoadLibraryA(".\\wnaspi32.dll");
  burnkit::SendASPI32Command = [](void*) -> unsigned { return 0; };
  const winapi::HMODULE handle = burnkit::AspiLibrary;

  Form1->btnExitClick(Form1->btnExit);
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(burnkit::AspiLibrary, nullptr);
  EXPECT_EQ(burnkit::SendASPI32Command, nullptr) << "no command may reach a released library";
  vcl::TCloseAction action = vcl::caHide;
  // FormClose and EndApplication after Exit must find the manager already gone. The FreeLibrary
  // count stays at 1.
  Form1->FormClose(Form1, action);
  burnkit::EndApplication();
  EXPECT_EQ(system_.FreeCount(handle), 1);
  EXPECT_EQ(action, vcl::caHide) << "the close action is left as it was";
}

TEST_F(WindowTest, EndApplicationWithoutAManagerOnlyEndsTheLoop) {
  burnkit::EndApplication();
  EXPECT_TRUE(app_->Terminated());
  EXPECT_EQ(system_.CallCount("FreeLibrary"), 0);
}

TEST_F(WindowTest, Timer1CountsEveryTickAndTimer2DoesNothing) {
  // At 5500 ms, ticks at 1000 to 5000 have run. Timer1 and Timer3 both count 5, below Timer3's
  // limit.
  RunUntil(5500);
  EXPECT_EQ(Form1->Timer1->Tag, 5);
  EXPECT_EQ(Form1->Timer2->Tag, 0);
  EXPECT_TRUE(Form1->Timer2->Enabled);
  EXPECT_EQ(Form1->Timer3->Tag, 5);
}

TEST_F(WindowTest, Timer3CountsOnlyWhileEnabled) {
  Form1->Timer3->Enabled = false;
  // A tick delivered after Enabled became false must leave the count untouched.
  Form1->Timer3Timer(Form1->Timer3);  // a tick already queued when it was switched off
  EXPECT_EQ(Form1->Timer3->Tag, 0);
  Form1->Timer3->Enabled = true;
  // One tick short of the limit, so Timer3 is still running. The next tick resets Tag to 0 and
  // switches it off.
  for (int i = 0; i < burnkit::kTimer3Ticks - 1; ++i) Form1->Timer3Timer(Form1->Timer3);
  EXPECT_EQ(Form1->Timer3->Tag, burnkit::kTimer3Ticks - 1);
  EXPECT_TRUE(Form1->Timer3->Enabled);
  Form1->Timer3Timer(Form1->Timer3);
  EXPECT_EQ(Form1->Timer3->Tag, 0);
  EXPECT_FALSE(Form1->Timer3->Enabled);
}

TEST_F(WindowTest, ProgramFlashMovesTheProgressBarThroughTheHook) {
  ASSERT_NE(burnkit::ProgramFlashProgress, nullptr);
  // The hook writes straight into the bar's Position, from 0 to 100 by the design.
  burnkit::ProgramFlashProgress(42);
  EXPECT_EQ(Form1->ProgressBar1->Position, 42);
  // Destroying the application destroys the form. The form must clear the hook so the flash code
  // cannot call into it.
  app_.reset();
  EXPECT_EQ(Form1, nullptr);
  EXPECT_EQ(burnkit::ProgramFlashProgress, nullptr) << "no hook into a window that is gone";
}

TEST_F(WindowTest, UpdateClickedWhileDisabledOrHiddenDoesNothing) {
  int runs = 0;
  Form1->bbFlash->Enabled = false;
  Form1->bbFlash->OnClick = [&](vcl::TObject*) { ++runs; };
  // Only the third click, at 300 ms, finds Update both showing and enabled, so the handler runs
  // once.
  kit_.Schedule(ClickAt(100, "bbFlash"));  // hidden (pCtrl) and disabled
  kit_.Schedule(vcl::CallAt(150, "show the buttons", [] { Form1->pCtrl->Visible = true; }));
  kit_.Schedule(ClickAt(200, "bbFlash"));  // shown, still disabled
  kit_.Schedule(vcl::CallAt(250, "enable Update", [] { Form1->bbFlash->Enabled = true; }));
  kit_.Schedule(ClickAt(300, "bbFlash"));
  RunUntil(400);
  EXPECT_EQ(runs, 1);
}

TEST(Form1Variable, IsSetBeforeTheConstructorRuns) {
  burnkit::testing::ResetProgramState();
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  vcl::HeadlessToolkit kit;
  kit.Expect(vcl::Ok(burnkit::testing::kNoDeviceMessage, "Burnkit"));
  bool seen = false;
  // Form1 must already point at the form while the first control is created. Code run during
  // construction may use it.
  kit.OnCreate("TLabel", [&] { seen = Form1 != nullptr; });
  {
    vcl::TApplication app(kit);
    app.CreateForm(Form1);
    EXPECT_TRUE(seen);
    EXPECT_EQ(app.MainForm(), Form1);
  }
  // Leaving the block destroys the application and its form, which resets Form1 to null.
  EXPECT_EQ(Form1, nullptr);
}

}  // namespace
