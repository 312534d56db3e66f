// Prints the window and the message boxes. On a terminal the window is a
// block of lines that is redrawn in place whenever it changes (the progress
// line alone when only the progress moved); into a pipe or a file every change
// is printed as plain lines, without any control sequence, so that a log of
// the run reads from top to bottom.
#pragma once

#include <string>
#include <vector>

#include "vcl/terminal/window_text.h"

namespace vcl {

class Screen {
 public:
  // `terminal`: whether `fd` is a terminal that may be drawn on in place.
  Screen(int fd, bool terminal);

  bool Terminal() const { return terminal_; }
  // Shows the window as it stands now; nothing is printed when nothing a
  // person could see has changed.
  void ShowWindow(const WindowText& window);
  // The next ShowWindow prints the whole window again (Ctrl+L, or after
  // something else was printed).
  void Invalidate();
  // A message box below the window; the window block stays above it.
  void ShowMessageBox(const std::vector<std::string>& lines);
  // A line of its own below whatever was printed last.
  void Say(const std::string& line);
  // Leaves the cursor at the start of a fresh line.
  void Finish();
  // A short sound on a terminal: another start of the program wants this copy.
  void Bell();

 private:
  void CloseBlock();
  void Write(const std::string& text);
  std::string Fit(const std::string& line) const;

  int fd_;
  bool terminal_;
  std::vector<std::string> shownLines_;
  std::vector<std::string> shownProgress_;
  std::string newLine_ = "\n";
  bool shown_ = false;      // shownLines_ holds what was printed last
  int blockLines_ = 0;      // terminal: lines of the open window block, cursor on its last line
};

}  // namespace vcl
