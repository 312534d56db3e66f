// The rules by which the Win32 toolkit turns the program's message boxes into
// MessageBoxA calls: the style bits it passes, the title, and the answer the
// program gets back. The values are the platform's own (winuser.h), written
// out here so that a change of either side shows.
#include <gtest/gtest.h>

#include "vcl/toolkit.h"
#include "vcl/win32/message_box_style.h"

namespace {

constexpr unsigned kYesNo = 0x4;
constexpr unsigned kIconError = 0x10;
constexpr unsigned kIconInformation = 0x40;
constexpr unsigned kTopmost = 0x40000;
constexpr unsigned kSetForeground = 0x10000;
constexpr int kIdCancel = 2;

struct StyleRow {
  const char* name;
  unsigned flags;
  bool ownerStaysOnTop;
  unsigned expected;
};

// Every box comes to the foreground; over the always-on-top window it is
// topmost too. Flags the program never means (other button sets, icons,
// modality bits) do not reach the system.
const StyleRow kStyles[] = {
    {"error box over the window", vcl::MB_OK | vcl::MB_ICONERROR, true, kIconError | kTopmost | kSetForeground},
    {"question over the window", vcl::MB_YESNO | vcl::MB_ICONINFORMATION, true,
     kYesNo | kIconInformation | kTopmost | kSetForeground},
    {"refusal before any window", vcl::MB_OK | vcl::MB_ICONINFORMATION, false, kIconInformation | kSetForeground},
    {"plain box", vcl::MB_OK, false, kSetForeground},
    {"retry-cancel buttons become OK", 0x5, false, kSetForeground},
    {"abort-retry-ignore with an error icon", 0x2 | vcl::MB_ICONERROR, false, kIconError | kSetForeground},
    {"question icon is dropped", vcl::MB_YESNO | 0x20, false, kYesNo | kSetForeground},
    {"system-modal and help bits are dropped", vcl::MB_OK | vcl::MB_ICONERROR | 0x1000 | 0x4000, true,
     kIconError | kTopmost | kSetForeground},
};

TEST(Win32MessageBoxStyle, PassesTheButtonsAndIconThatTheProgramMeansAndStaysOverItsWindow) {
  for (const StyleRow& row : kStyles) {
    EXPECT_EQ(vcl::MessageBoxStyle(row.flags, row.ownerStaysOnTop), row.expected) << row.name;
  }
}

TEST(Win32MessageBoxStyle, ANullCaptionIsTitledErrorAndAnyOtherIsKeptByteForByte) {
  EXPECT_EQ(vcl::MessageBoxTitle(nullptr), "Error");
  EXPECT_EQ(vcl::MessageBoxTitle("Burnkit"), "Burnkit");
  // The completion question's title ends with a blank that must survive.
  EXPECT_EQ(vcl::MessageBoxTitle("Burnkit "), "Burnkit ");
  EXPECT_EQ(vcl::MessageBoxTitle(""), "");
}

struct AnswerRow {
  const char* name;
  unsigned flags;
  int result;
  int expected;
};

// A Yes/No box answers Yes only for Yes: Wine's Escape (IDCANCEL) and a box
// that could not be shown at all (0) count as No, the answer that changes
// nothing. An OK box answers OK whatever the system said.
const AnswerRow kAnswers[] = {
    {"yes", vcl::MB_YESNO | vcl::MB_ICONINFORMATION, vcl::IDYES, vcl::IDYES},
    {"no", vcl::MB_YESNO | vcl::MB_ICONINFORMATION, vcl::IDNO, vcl::IDNO},
    {"escape under Wine", vcl::MB_YESNO, kIdCancel, vcl::IDNO},
    {"box not shown", vcl::MB_YESNO, 0, vcl::IDNO},
    {"ok", vcl::MB_OK | vcl::MB_ICONERROR, vcl::IDOK, vcl::IDOK},
    {"ok box closed by escape", vcl::MB_OK, kIdCancel, vcl::IDOK},
    {"ok box not shown", vcl::MB_OK, 0, vcl::IDOK},
};

TEST(Win32MessageBoxStyle, AYesNoBoxAnswersYesOnlyForYes) {
  for (const AnswerRow& row : kAnswers) {
    EXPECT_EQ(vcl::MessageBoxAnswer(row.flags, row.result), row.expected) << row.name;
  }
}

}  // namespace
