// The main window as Qt shows it on the offscreen platform: the design of
// every control, the window's flags and size, its colours, the tab order, and
// the way a person's clicks, picks and close requests reach the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/main.h"
#include "scsi/drive_table.h"
#include "qt_test_environment.h"
#include "support/program_state.h"
#include "support/simulated_drives.h"
#include "vcl/qt/qt_toolkit.h"
#include "winapi/fake/fake_system_calls.h"

namespace {

using burnkit::Form1;
using burnkit::testing::WhenModalOpens;

// Clicks a button of the message box that opens next.
void AnswerNextBox(QMessageBox::StandardButton button) {
  // Must run before the call that opens the box; the button is captured by value because the
  // callback runs after this function has returned.
  WhenModalOpens([button](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    box->button(button)->click();
  });
}

// The window as start-up leaves it on the default simulated drive, the
// administrator prompt answered Yes: the drive listed, Update and Exit shown.
class QtWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared first so that globals left behind by an earlier test cannot change what start-up
    // finds.
    burnkit::testing::ResetProgramState();
    // The drives have to be in place before the form is created, since start-up lists the drive it
    // finds in cbDrv.
    burnkit::testing::InstallSimulatedDrives(system_);
    // Queued before the start-up steps below, which open the administrator prompt.
    AnswerNextBox(QMessageBox::Yes);
    app_ = std::make_unique<vcl::TApplication>(kit_);
    app_->CreateForm(Form1);
    // Shown here because QWidget::isVisible is true only while every ancestor is shown, and the
    // visibility checks in the tests rely on that.
    Form1->Visible = true;
  }
  void TearDown() override {
    app_.reset();
    burnkit::testing::ResetProgramState();
  }

  // Looks up the Qt widget the toolkit made for a component; the pointer is dereferenced, so it
  // must not be null.
  QWidget* W(const vcl::TComponent* component) const { return kit_.Widget(*component); }
  QWidget* Window() const { return W(Form1); }

  winapi::FakeSystemCalls system_;
  // Declared after system_ because members are built in declaration order and use_ takes system_;
  // the reverse destruction order then ends app_ and kit_ before use_ and system_.
  winapi::ScopedSystemCalls use_{system_};
  vcl::QtToolkit kit_;
  std::unique_ptr<vcl::TApplication> app_;
};

struct WidgetRow {
  const char* name;
  const char* parent;
  QRect geometry;
  const char* text;
  int pixelSize;
  bool bold;
  bool shownWithWindow;  // visible once the window is
  bool enabled;
};

// pCtrl (y 64 to 112) and Panel1 (y 72 to 111) share x and width, so pCtrl covers Panel1 entirely;
// the stacking check below depends on that.
const WidgetRow kWidgets[] = {
    {"Label2", "Form1", {16, 44, 103, 16}, "Update F/W to ", 13, false, true, true},
    {"Panel1", "Form1", {16, 72, 320, 40}, "Can't recognize device!", 11, true, true, true},
    {"cbDrv", "Form1", {16, 8, 320, 21}, "ZOV     DVD-RW VNL-207  DK70", 11, false, true, true},
    {"pCtrl", "Form1", {16, 64, 320, 49}, "", 11, false, true, true},
    {"bbFlash", "pCtrl", {8, 8, 105, 30}, "Update", 13, true, true, true},
    {"btnExit", "pCtrl", {208, 8, 100, 30}, "Exit", 13, true, true, true},
    {"eUpdate", "Form1", {120, 40, 217, 21}, "DK73", 11, true, true, true},
    {"ProgressBar1", "Form1", {16, 128, 320, 18}, "", 11, false, true, true},
};

// Tries each widget kind in turn; a widget of none of these kinds gives its first direct QLabel
// child's text or, without one, an empty string, as the rows for pCtrl and ProgressBar1 expect.
QString ShownText(QWidget* widget) {
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText();
  // A panel shows its caption through the label it holds.
  if (auto* caption = widget->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) return caption->text();
  return {};
}

TEST_F(QtWindow, EveryControlSitsWhereTheDesignPutsItAndLooksAsDesigned) {
  for (const WidgetRow& row : kWidgets) {
    SCOPED_TRACE(row.name);
    // dynamic_cast gives null for a name that finds nothing or finds a component that is no
    // TControl, failing the ASSERT.
    auto* component = dynamic_cast<vcl::TControl*>(Form1->FindComponent(row.name));
    ASSERT_NE(component, nullptr);
    QWidget* widget = W(component);
    ASSERT_NE(widget, nullptr);
    const vcl::TComponent* parent =
        std::string(row.parent) == "Form1" ? static_cast<vcl::TComponent*>(Form1) : Form1->FindComponent(row.parent);
    EXPECT_EQ(widget->parentWidget(), W(parent));
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(ShownText(widget).toStdString(), row.text);
    EXPECT_EQ(widget->font().family(), "Verdana") << "the family asked for, whatever the system substitutes";
    EXPECT_EQ(widget->font().pixelSize(), row.pixelSize);
    EXPECT_EQ(widget->font().bold(), row.bold);
    EXPECT_EQ(widget->isVisible(), row.shownWithWindow);
    EXPECT_EQ(widget->isEnabled(), row.enabled);
  }
  // Creation order is stacking order: pCtrl lies above Panel1.
  const QObjectList& children = Window()->children();
  // pCtrl's place after Panel1 in the children list puts it above, hiding Panel1's caption.
  EXPECT_GT(children.indexOf(W(Form1->pCtrl)), children.indexOf(W(Form1->Panel1)));
  EXPECT_TRUE(W(Form1->pCtrl)->autoFillBackground()) << "an opaque panel: Panel1's text must not show through";

  auto* edit = qobject_cast<QLineEdit*>(W(Form1->eUpdate));
  EXPECT_TRUE(edit->isReadOnly());
  // ClickFocus lacks the TabFocus bit, which is why the tab-order test does not count this edit.
  EXPECT_EQ(edit->focusPolicy(), Qt::ClickFocus) << "not a tab stop";
  EXPECT_EQ(edit->palette().color(QPalette::Base), QColor(0xF4, 0xF7, 0xFC)) << "clInactiveBorder";
  auto* combo = qobject_cast<QComboBox*>(W(Form1->cbDrv));
  EXPECT_FALSE(combo->isEditable()) << "a drop-down list: no typing";
  auto* bar = qobject_cast<QProgressBar*>(W(Form1->ProgressBar1));
  // With the range 0 to 100, a Position of 37 shows as value 37, as the test of a person's actions
  // checks.
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 0);
  EXPECT_FALSE(bar->isTextVisible());
}

TEST_F(QtWindow, TheWindowStaysOnTopCannotBeResizedOrMaximisedAndIsCentred) {
  QWidget* window = Window();
  ASSERT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), " BurnkitXR v4.7");
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_EQ(window->size(), QSize(348, 149));
  EXPECT_EQ(window->minimumSize(), QSize(348, 149));
  EXPECT_EQ(window->maximumSize(), QSize(348, 149));
  // QRect::center rounds down on each axis, so a window centred with another rounding lands a
  // pixel or two off; the tolerance of 4 allows for that.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const QPoint offCentre = window->geometry().center() - screen.center();
  EXPECT_LE(offCentre.manhattanLength(), 4) << "centred on the screen";
  EXPECT_EQ(window->palette().color(QPalette::Window), QColor(0xF0, 0xF0, 0xF0)) << "clBtnFace";
  EXPECT_EQ(window->palette().color(QPalette::WindowText), QColor(Qt::black)) << "clWindowText";
  EXPECT_EQ(window->palette().color(QPalette::Disabled, QPalette::ButtonText), QColor(0x6D, 0x6D, 0x6D))
      << "a disabled button (the locked window of a run) looks disabled";
  EXPECT_EQ(window->font().family(), "Verdana");
  EXPECT_EQ(window->font().pixelSize(), 11);
  EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty() ||
              QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName())
      << "a display name would be appended to the title";
}

TEST_F(QtWindow, TheTitleShowsTheCaptionExactlyWithItsLeadingBlank) {
  Form1->Caption = " BurnkitXR v4.7";
  EXPECT_EQ(Window()->windowTitle(), " BurnkitXR v4.7");
}

TEST_F(QtWindow, TabVisitsTheListThenUpdateAndExit) {
  // The list's own edit line goes once the drop-down-list style is set; its
  // deletion waits for the event loop.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  std::vector<QWidget*> order;
  QWidget* start = W(Form1->cbDrv);
  QWidget* w = start;
  // Walks the focus chain once round from cbDrv, keeping only widgets whose focus policy includes
  // the TabFocus bit; the cap of 50 ends a chain that never comes back.
  do {
    if (w->focusPolicy() & Qt::TabFocus) order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != start && order.size() < 50);
  std::string names;
  for (QWidget* x : order) names += std::string(x->metaObject()->className()) + " ";
  EXPECT_EQ(order, (std::vector<QWidget*>{W(Form1->cbDrv), W(Form1->bbFlash), W(Form1->btnExit)})) << names;
}

TEST_F(QtWindow, WithoutTheSystemMenuTheCloseBoxIsGoneAndACloseIsRefused) {
  int closes = 0;
  Form1->OnClose = [&](vcl::TObject*, vcl::TCloseAction&) { ++closes; };
  Form1->BorderIcons = Form1->BorderIcons - vcl::biSystemMenu;
  QWidget* window = Window();
  // QWidget::setWindowFlags hides a shown widget, so this holds only if the window is shown again
  // after the change.
  EXPECT_TRUE(window->isVisible()) << "changing the flags must not hide the window";
  EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // close returns false when the close is refused, and the refusal comes before OnClose, which
  // stays uncalled.
  EXPECT_FALSE(window->close());
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(app_->Terminated());

  Form1->BorderIcons = Form1->BorderIcons + vcl::biSystemMenu;
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(window->close());
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(app_->Terminated());
}

TEST_F(QtWindow, APersonsActionsReachTheHandlers) {
  Form1->pCtrl->Visible = true;
  EXPECT_TRUE(W(Form1->btnExit)->isVisible());
  for (int i = 0; i < 3; ++i) Form1->cbDrv->Items->Add("drive " + std::to_string(i));
  Form1->cbDrv->ItemIndex = 0;
  auto* combo = qobject_cast<QComboBox*>(W(Form1->cbDrv));
  EXPECT_EQ(combo->count(), 4) << "the simulated drive's line and three more";
  EXPECT_EQ(combo->currentIndex(), 0);
  // activated is the signal a pick by a person sends; the handler has to move both the form's
  // ItemIndex and the drive table's Current to 2.
  emit combo->activated(2);  // what a pick from the list sends
  EXPECT_EQ(Form1->cbDrv->ItemIndex, 2);
  EXPECT_EQ(burnkit::DriveTable.Current, 2);

  // bbFlash starts enabled, as its row says, so this checks that kUpdateGestureClicks clicks on
  // the read-only edit leave it so.
  for (int i = 0; i < burnkit::kUpdateGestureClicks; ++i) {
    QTest::mouseClick(W(Form1->eUpdate), Qt::LeftButton);
  }
  EXPECT_TRUE(W(Form1->bbFlash)->isEnabled());

  Form1->ProgressBar1->Position = 37;
  EXPECT_EQ(qobject_cast<QProgressBar*>(W(Form1->ProgressBar1))->value(), 37);

  qobject_cast<QPushButton*>(W(Form1->btnExit))->click();
  EXPECT_TRUE(app_->Terminated());
}

TEST_F(QtWindow, TimersRunAsQTimersAndRestartOnlyWhenSwitchedOn) {
  QTimer* timer1 = kit_.Timer(*Form1->Timer1);
  ASSERT_NE(timer1, nullptr);
  EXPECT_TRUE(timer1->isActive());
  EXPECT_EQ(timer1->interval(), 1000);
  // If setting Enabled again restarted the timer, remainingTime would climb back towards 1000, say
  // from 998 to 1000, and the check would fail.
  const int before = timer1->remainingTime();
  Form1->Timer1->Enabled = true;  // already on
  EXPECT_LE(timer1->remainingTime(), before);
  Form1->Timer3->Enabled = false;
  EXPECT_FALSE(kit_.Timer(*Form1->Timer3)->isActive());
  // A tick reaches the handler.
  QMetaObject::invokeMethod(timer1, "timeout");
  EXPECT_EQ(Form1->Timer1->Tag, 1);
}

TEST(QtProgram, RunsUntilTheWindowIsClosedAndEndsWithZero) {
  burnkit::testing::ResetProgramState();
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  vcl::QtToolkit kit;
  // No manager, so no drive: start-up says so before the window opens.
  AnswerNextBox(QMessageBox::Ok);
  // With interval 0 the timer fires on each pass of the event loop until Form1 exists and its
  // window is shown, then stops itself before closing the window, so the close is sent once.
  QTimer closer;
  closer.setInterval(0);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (Form1 == nullptr) return;
    QWidget* window = kit.Widget(*Form1);
    if (window != nullptr && window->isVisible()) {
      closer.stop();
      window->close();
    }
  });
  closer.start();
  EXPECT_EQ(burnkit::RunProgram(kit), 0);
  // The fake counts calls by name: one registration is made, and its list of registered titles is
  // empty after the run.
  EXPECT_EQ(system.CallCount("RegisterTopLevelWindow"), 1);
  EXPECT_TRUE(system.RegisteredTitles().empty());
  burnkit::testing::ResetProgramState();
}

}  // namespace
