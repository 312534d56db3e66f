// The window as lines of text: what shows, in which order, which keys act,
// and the texts that reach the terminal. A form laid out as the program's
// window is, on the headless toolkit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vcl/headless/headless_toolkit.h"
#include "vcl/terminal/keys.h"
#include "vcl/terminal/window_text.h"
#include "vcl/vcl.h"
#include "winapi/fake/fake_system_calls.h"

namespace {

using namespace vcl;
using Lines = std::vector<std::string>;

// The program's window in miniature: a list on top, a label and a read-only
// box on one row, a status panel, a panel with two buttons placed over it, a
// progress bar at the bottom.
class WindowTextTest : public ::testing::Test {
 protected:
  // Controls are created out of screen order: the list at top 8 is made after the label at top 44,
  // and the button panel after the status panel it covers. The expected lines therefore show
  // DescribeWindow ordering by position, not by creation.
  void SetUp() override {
    app_->CreateForm(form_);
    // The leading space is kept, so the title line comes out as "==  Window ==" with two spaces.
    form_->Caption = " Window";
    // The system menu is what gives the window its q close key; the run test drops biSystemMenu
    // and q goes with it.
    form_->BorderIcons = TBorderIcons{biSystemMenu, biMinimize};
    // Place sets the parent before the bounds, so left and top are measured inside that parent.
    // The label (top 44) and the box (top 40) still end up on one line, "Update to   [AB12]",
    // where one of the three spaces is the caption's own.
    label_ = Place(new TLabel(form_), form_, 16, 44, 103, 16);
    label_->Caption = "Update to ";
    status_ = Place(new TPanel(form_), form_, 16, 72, 320, 40);
    status_->Caption = "Nothing found!";
    list_ = Place(new TComboBox(form_), form_, 16, 8, 320, 21);
    list_->Style = csDropDownList;
    // This panel spans 64 to 113 and overlaps the status panel (72 to 112). While it is hidden the
    // status text shows; once it is shown, its button row takes the status line's place.
    buttons_ = Place(new TPanel(form_), form_, 16, 64, 320, 49);
    buttons_->Visible = false;
    // The buttons are children of buttons_, so 8 and 208 are offsets inside that panel, and hiding
    // the panel hides them and their keys.
    update_ = Place(new TBitBtn(form_), buttons_, 8, 8, 105, 30);
    update_->Caption = "Update";
    // Because Update starts disabled, it is listed as "Update (disabled)" with no key until a test
    // enables it.
    update_->Enabled = false;
    exit_ = Place(new TButton(form_), buttons_, 208, 8, 100, 30);
    exit_->Caption = "Exit";
    box_ = Place(new TEdit(form_), form_, 120, 40, 217, 21);
    box_->Text = "AB12";
    bar_ = Place(new TProgressBar(form_), form_, 16, 128, 320, 18);
    form_->Visible = true;
  }

  // Returns the control with its own type, so the caller can set Caption, Style or Text on it
  // without a cast.
  template <class C>
  C* Place(C* control, TControl* parent, int left, int top, int width, int height) {
    control->Parent = parent;
    control->SetBounds(left, top, width, height);
    return control;
  }

  // Joins the keys of DescribeWindow's bindings in the order it lists them, e.g. "12ueq" for two
  // list lines, two buttons and the close key.
  std::string Keys() const {
    std::string keys;
    for (const auto& binding : DescribeWindow(*form_).keys) keys += binding.key;
    return keys;
  }

  // Members are built in declaration order and destroyed in reverse. The fake system calls and the
  // scope built on them therefore exist before the toolkit and the application, and outlive them.
  winapi::FakeSystemCalls system_;
  winapi::ScopedSystemCalls use_{system_};
  HeadlessToolkit kit_;
  std::unique_ptr<TApplication> app_ = std::make_unique<TApplication>(kit_);
  // Null until SetUp's CreateForm fills it.
  TForm* form_ = nullptr;
  TLabel* label_ = nullptr;
  TPanel* status_ = nullptr;
  TComboBox* list_ = nullptr;
  TPanel* buttons_ = nullptr;
  TBitBtn* update_ = nullptr;
  TButton* exit_ = nullptr;
  TEdit* box_ = nullptr;
  TProgressBar* bar_ = nullptr;
};

// The list is empty, the button panel hidden and Update disabled, so the only key is the system
// menu's q and the default bar reads 0%.
TEST_F(WindowTextTest, BeforeAnyDriveTheStatusPanelShowsAndOnlyTheCloseKeyActs) {
  const WindowText text = DescribeWindow(*form_);
  EXPECT_EQ(text.lines, (Lines{"==  Window ==", "  (the list is empty)", "Update to   [AB12]", "Nothing found!",
                               "Keys: q close the window"}));
  EXPECT_EQ(text.progress, (Lines{"Progress [                              ]   0%"}));
  EXPECT_EQ(Keys(), "q");
}

// ItemIndex 1 marks the second line with ">". List lines are numbered from 1 and take keys 1 and
// 2, then each enabled button gets its letter, and q comes last.
TEST_F(WindowTextTest, WhenReadyTheButtonPanelCoversTheStatusAndTheKeysAreNamed) {
  list_->Items->Add("ZOV     DVD-RW VNL-207  DK70");
  list_->Items->Add("ZOV     DVD-RW KHM-614  DK71");
  list_->ItemIndex = 1;
  buttons_->Visible = true;
  update_->Enabled = true;
  const WindowText text = DescribeWindow(*form_);
  EXPECT_EQ(text.lines, (Lines{"==  Window ==", "  1) ZOV     DVD-RW VNL-207  DK70", "> 2) ZOV     DVD-RW KHM-614  DK71",
                               "Update to   [AB12]", "[u] Update  [e] Exit",
                               "Keys: 1-2 select a line of the list, u Update, e Exit, q close the window"}));
  EXPECT_EQ(Keys(), "12ueq");
}

TEST_F(WindowTextTest, DuringARunNothingButTheListTakesAKey) {
  list_->Items->Add("drive");
  list_->ItemIndex = 0;
  buttons_->Visible = true;
  exit_->Enabled = false;
  form_->BorderIcons = TBorderIcons{biMinimize};  // the run takes the close box away
  bar_->Max = 60;
  bar_->Position = 45;
  const WindowText text = DescribeWindow(*form_);
  // lines[3] is the button row, after the title, the one list line and the label row; both buttons
  // are disabled here.
  EXPECT_EQ(text.lines[3], "Update (disabled)  Exit (disabled)");
  // With no system menu and no enabled button, only the list key is left, worded in the singular
  // for one line.
  EXPECT_EQ(text.lines.back(), "Keys: 1 select the line of the list");
  // Max 60 at position 45 gives 75%: 30 × 45 / 60 = 22.5 cells, and the bar shows 22 marks, so a
  // partial cell is dropped.
  EXPECT_EQ(text.progress, (Lines{"Progress [######################        ]  75%"}));
  EXPECT_EQ(Keys(), "1");
}

// Letters are handed out button by button. q is held by the close key, so "Quit" skips on to u,
// and "Undo", finding u taken, takes n; the close key still comes last in Keys.
TEST_F(WindowTextTest, AButtonTakesTheFirstLetterOfItsCaptionThatIsStillFree) {
  buttons_->Visible = true;
  update_->Enabled = true;
  update_->Caption = "Quit";  // q closes the window: the next free letter
  exit_->Caption = "Undo";    // u is taken now
  EXPECT_EQ(Keys(), "unq");
  EXPECT_EQ(DescribeWindow(*form_).lines[3], "[u] Quit  [n] Undo");
}

// A hidden control leaves no line at all, not even the empty-list note, and the label then stands
// alone with its trailing space.
TEST_F(WindowTextTest, HiddenControlsAndTheirChildrenDoNotShow) {
  list_->Visible = false;
  box_->Visible = false;
  EXPECT_EQ(DescribeWindow(*form_).lines, (Lines{"==  Window ==", "Update to ", "Nothing found!", "Keys: q close the window"}));
}

TEST_F(WindowTextTest, WhatADriveSaysCannotReachTheTerminalAsControlCharacters) {
  // "\xff" is a literal of its own because a hex escape runs on over any hex digits that follow,
  // so "\xffDK70" would not mean 0xFF followed by "DK70".
  list_->Items->Add(std::string("ZOV\x1b[2J\x07", 8) + "\xff" + "DK70");
  // Escape, BEL and the 8-bit byte each become "?", while printable bytes such as "[2J" stay.
  EXPECT_EQ(DescribeWindow(*form_).lines[1], "  1) ZOV?[2J??DK70");
}

TEST(WindowText, ProgressLineTable) {
  struct Row {
    int min, max, position;
    const char* line;
  };
  // Worked rows: 48 of 60 is 80% and 24 marks. For 10..20, position 15 is counted from min, giving
  // 50% and 15 marks. Min equal to max gives 0% instead of dividing by zero, and 99 past a max of
  // 60 is held at 100%.
  for (const Row& row : {Row{0, 100, 0, "Progress [                              ]   0%"},
                         Row{0, 60, 60, "Progress [##############################] 100%"},
                         Row{0, 60, 48, "Progress [########################      ]  80%"},
                         Row{10, 20, 15, "Progress [###############               ]  50%"},
                         Row{0, 0, 0, "Progress [                              ]   0%"},
                         Row{0, 60, 99, "Progress [##############################] 100%"}}) {
    // On failure, the message names the row's range and position.
    EXPECT_EQ(ProgressLine(row.min, row.max, row.position), row.line) << row.min << ".." << row.max << " at " << row.position;
  }
}

TEST(WindowText, MessageBoxLines) {
  // A null caption gives the title "Error", the newline splits the text into two lines, and MB_OK
  // is answered with Enter.
  EXPECT_EQ(DescribeMessageBox("Error 911!\nPlease contact your vendor!", nullptr, MB_OK),
            (Lines{"-- Error --", "Error 911!", "Please contact your vendor!", "Answer: Enter OK"}));
  // MB_ICONINFORMATION adds "(information)" to the title; for MB_YESNO, Enter means Yes and Esc
  // means No.
  EXPECT_EQ(DescribeMessageBox("The FW is the same as previous one. Do you want to continue?", "Burnkit",
                               MB_YESNO | MB_ICONINFORMATION),
            (Lines{"-- Burnkit -- (information)", "The FW is the same as previous one. Do you want to continue?",
                   "Answer: y Yes (Enter), n No (Esc)"}));
  // Control characters in a message are shown as "?", as they are in the window.
  EXPECT_EQ(DescribeMessageBox("Bad\x1b]0;title\x07", "ZOV Rembrick", MB_OK | MB_ICONERROR),
            (Lines{"-- ZOV Rembrick -- (error)", "Bad?]0;title?", "Answer: Enter OK"}));
}

TEST(KeyDecoder, BytesToKeys) {
  struct Row {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  };
  const Key escape{KeyKind::Escape, 0}, enter{KeyKind::Enter, 0}, up{KeyKind::Up, 0}, down{KeyKind::Down, 0};
  // "\r\n\r\r\n" gives three Enters: \r\n, a lone \r, then \r\n again. Both the "\x1b[" and
  // "\x1bO" arrow forms decode, and any other sequence is dropped whole. An Escape not starting a
  // sequence is a key of its own, and other control bytes, DEL and 8-bit bytes give nothing.
  const std::vector<Row> rows{
      {"letters", "yN", {{KeyKind::Character, 'y'}, {KeyKind::Character, 'N'}}},
      {"carriage return, line feed, and both as one Enter", "\r\n\r\r\n", {enter, enter, enter}},
      {"a lone Escape", "\x1b", {escape}},
      {"arrows in both forms", "\x1b[A\x1bOB", {up, down}},
      {"other sequences are dropped", "\x1b[2~\x1b[1;5Cy", {{KeyKind::Character, 'y'}}},
      {"Escape then a key", "\x1bn", {escape, {KeyKind::Character, 'n'}}},
      {"Ctrl+C and Ctrl+L", "\x03\x0c", {{KeyKind::Interrupt, 0}, {KeyKind::Redraw, 0}}},
      {"other control and 8-bit bytes", std::string("\x01\x7f\xe4", 3), {}},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh decoder, so a half-read sequence from one row cannot spill into the
    // next.
    KeyDecoder decoder;
    EXPECT_EQ(decoder.Feed(row.bytes), row.keys) << row.name;
  }
}

TEST(KeyDecoder, ASequenceCutBetweenTwoReadsIsCompletedByTheSecond) {
  KeyDecoder decoder;
  // A sequence cut after "\x1b[" yields nothing yet; the decoder keeps those bytes for the next
  // Feed.
  EXPECT_EQ(decoder.Feed("\x1b["), std::vector<Key>{});
  EXPECT_EQ(decoder.Feed("Bn"), (std::vector<Key>{{KeyKind::Down, 0}, {KeyKind::Character, 'n'}}));
  EXPECT_EQ(decoder.Feed("\x1b[1"), std::vector<Key>{});
  // For the pending "\x1b[1", Finish gives back only an Escape; the rest of the sequence is
  // dropped.
  EXPECT_EQ(decoder.Finish(), (std::vector<Key>{{KeyKind::Escape, 0}})) << "input ended inside a sequence";
}

}  // namespace
