// Message boxes of the Qt toolkit: exact text, title, icon and buttons, and
// the answer the program gets back. Every box is answered from the event loop
// it runs; none is left open.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <optional>
#include <string>

#include "qt_test_environment.h"
#include "vcl/qt/qt_toolkit.h"
#include "vcl/vcl.h"
#include "winapi/fake/fake_system_calls.h"

namespace {

using burnkit::testing::WhenModalOpens;

// What the answer callback copies from the open box, compared only after MessageBox has returned
// and the box may be gone.
struct Seen {
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  // Starts as AutoText, so the plain-text expectation also fails when no box was ever seen.
  Qt::TextFormat format = Qt::AutoText;
};

// How the callback closes the box: a click on a named standard button, or Escape, which the rows
// expect to give No on a Yes/No box and OK on an OK-only box.
enum class Reply { Ok, Yes, No, Escape };

// One parameter row: the arguments for TApplication::MessageBox, the reply, and the title, icon,
// buttons and return value expected. A caption of std::nullopt is passed on as nullptr; the first
// row expects the title Error for it.
struct BoxRow {
  const char* name;
  const char* text;
  std::optional<std::string> caption;
  unsigned flags;
  Reply reply;
  QString expectedTitle;
  QMessageBox::Icon expectedIcon;
  QMessageBox::StandardButtons expectedButtons;
  int expectedResult;
};

// Lets gtest print a failing row by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const BoxRow& row) { return out << row.name; }

class QtMessageBox : public ::testing::TestWithParam<BoxRow> {
 protected:
  // Members construct in declaration order: the fake, then ScopedSystemCalls installing it, then
  // the toolkit and the application on it; destruction runs in reverse, so the fake stays
  // installed until the application is gone.
  winapi::FakeSystemCalls system_;
  winapi::ScopedSystemCalls use_{system_};
  vcl::QtToolkit kit_;
  vcl::TApplication app_{kit_};
};

TEST_P(QtMessageBox, ShowsExactlyWhatTheProgramPassedAndReturnsTheAnswer) {
  const BoxRow& row = GetParam();
  Seen seen;
  // Registered before MessageBox is called, because MessageBox blocks in the box's own event loop
  // until this callback closes it.
  WhenModalOpens([&](QWidget& modal) {
    auto* box = qobject_cast<QMessageBox*>(&modal);
    ASSERT_NE(box, nullptr);
    // Read before the reply, while the box is still open.
    seen = {box->text(), box->windowTitle(), box->icon(), box->standardButtons(), box->textFormat()};
    switch (row.reply) {
      case Reply::Ok: box->button(QMessageBox::Ok)->click(); break;
      case Reply::Yes: box->button(QMessageBox::Yes)->click(); break;
      case Reply::No: box->button(QMessageBox::No)->click(); break;
      // Escape goes through the box's own key handling, which decides the answer, unlike a click
      // on a named button.
      case Reply::Escape: QTest::keyClick(box, Qt::Key_Escape); break;
    }
  });
  // row outlives the call, so the caption's c_str() stays valid while the box shows it.
  const int result = app_.MessageBox(row.text, row.caption ? row.caption->c_str() : nullptr, row.flags);

  EXPECT_EQ(seen.text.toStdString(), row.text);
  EXPECT_EQ(seen.title, row.expectedTitle);
  EXPECT_EQ(seen.icon, row.expectedIcon);
  EXPECT_EQ(seen.buttons, row.expectedButtons);
  EXPECT_EQ(seen.format, Qt::PlainText) << "texts are shown as they are, never as markup";
  EXPECT_EQ(result, row.expectedResult);
  // No modal may be left after MessageBox returns, or the next test's WhenModalOpens would find
  // this box instead of its own.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Each instance is named by the row's name field, so names must be unique and made of letters,
// digits and underscores; the row with caption "Burnkit " checks that a trailing space reaches the
// title unchanged.
INSTANTIATE_TEST_SUITE_P(
    Qt, QtMessageBox,
    ::testing::Values(
        BoxRow{"ErrorTextNullCaption", "Error 911!\nPlease contact your vendor!", std::nullopt, vcl::MB_OK, Reply::Ok,
               "Error", QMessageBox::NoIcon, QMessageBox::Ok, vcl::IDOK},
        BoxRow{"RefusalWithInformationIcon", "FW does not match with device !!", "Burnkit", vcl::MB_ICONINFORMATION,
               Reply::Ok, "Burnkit", QMessageBox::Information, QMessageBox::Ok, vcl::IDOK},
        BoxRow{"QuestionYes", "The FW is older than previous one. Do you want to continue?", "Burnkit",
               vcl::MB_YESNO | vcl::MB_ICONINFORMATION, Reply::Yes, "Burnkit", QMessageBox::Information,
               QMessageBox::Yes | QMessageBox::No, vcl::IDYES},
        BoxRow{"QuestionNo", "The FW is the same as previous one. Do you want to continue?", "Burnkit",
               vcl::MB_YESNO | vcl::MB_ICONINFORMATION, Reply::No, "Burnkit", QMessageBox::Information,
               QMessageBox::Yes | QMessageBox::No, vcl::IDNO},
        BoxRow{"EscapeOnAQuestionIsNo", "The device update has completed successfully.", "Burnkit ",
               vcl::MB_YESNO | vcl::MB_ICONINFORMATION, Reply::Escape, "Burnkit ", QMessageBox::Information,
               QMessageBox::Yes | QMessageBox::No, vcl::IDNO},
        BoxRow{"EscapeOnOkIsOk", "You don't have administrator right to process.\n or No device is recognized!",
               "Burnkit", vcl::MB_ICONINFORMATION, Reply::Escape, "Burnkit", QMessageBox::Information, QMessageBox::Ok,
               vcl::IDOK},
        BoxRow{"ErrorBox", "Error creating window handle.", "ZOV Rembrick", vcl::MB_OK | vcl::MB_ICONERROR, Reply::Ok,
               "ZOV Rembrick", QMessageBox::Critical, QMessageBox::Ok, vcl::IDOK},
        BoxRow{"MarkupStaysText", "<b>not bold</b> & more", "Burnkit", vcl::MB_OK, Reply::Ok, "Burnkit",
               QMessageBox::NoIcon, QMessageBox::Ok, vcl::IDOK}),
    [](const auto& row) { return std::string(row.param.name); });

// Builds its own fake, toolkit and application in the fixture's order, and creates no main window
// before the box.
TEST(QtApplicationWindow, RaisesTheOpenMessageBoxForAnotherCopy) {
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  vcl::QtToolkit kit;
  vcl::TApplication app(kit);
  bool visibleAfterRaise = false;
  WhenModalOpens([&](QWidget& modal) {
    // Raised while the box is open; the box must then still be visible and remain the active modal
    // widget.
    kit.ApplicationWindow().RaiseLastActivePopup();
    visibleAfterRaise = modal.isVisible() && QApplication::activeModalWidget() == &modal;
    qobject_cast<QMessageBox*>(&modal)->button(QMessageBox::Ok)->click();
  });
  app.MessageBox("User is required to have Administrator rights", "Burnkit", vcl::MB_OK);
  EXPECT_TRUE(visibleAfterRaise);
  EXPECT_FALSE(kit.ApplicationWindow().IsMinimized()) << "no main window yet: nothing is minimised";
}

}  // namespace
