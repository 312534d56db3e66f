// What a form looks like as a few lines of text, and which keys act on it.
// The terminal toolkit prints these lines; nothing here writes anywhere, so
// the layout is worked out the same way for a terminal and for a pipe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TControl;
class TForm;

// One key that does something to the window now.
struct KeyBinding {
  enum class Action { Click, PickLine, Close };
  char key = 0;
  Action action = Action::Click;
  TControl* control = nullptr;  // the button or list; null for Close
  int line = -1;                // PickLine: the line to select
};

struct WindowText {
  // Caption, controls row by row, the buttons, and the line naming the keys.
  std::vector<std::string> lines;
  // One line per progress bar on show; printed last, so that a terminal can
  // redraw it in place while long work moves it.
  std::vector<std::string> progress;
  std::vector<KeyBinding> keys;
};

// The window as it stands: controls that show and are not covered by a panel
// placed above them, in reading order (top to bottom, then left to right).
// Digits select lines of the first list that takes input; each enabled button
// gets the first letter of its caption that no other key has; q closes the
// window when it has a close box.
WindowText DescribeWindow(const TForm& form);

// The key that closes the window, and the one that redraws the screen (Ctrl+L).
inline constexpr char kCloseKey = 'q';

// A progress bar as one line: "Progress [######              ]  30%".
std::string ProgressLine(int min, int max, int position);

// Text made safe to print: control characters and bytes outside ASCII (which
// a drive's answer may contain) become '?', so that nothing from a drive can
// move the cursor or change the terminal.
std::string Printable(std::string_view text);

// A message box as lines: a caption line ("Error" for a null caption), the
// text line by line, and the buttons with their keys.
std::vector<std::string> DescribeMessageBox(const std::string& text, const char* caption, unsigned flags);

}  // namespace vcl
