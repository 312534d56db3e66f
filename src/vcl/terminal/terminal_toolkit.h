// The terminal toolkit: the program shown and driven in a text terminal, for
// a machine without a screen (a ripping box, a server reached over ssh). The
// window is a few lines (caption, the list with its selected line, the other
// controls row by row, the buttons with their keys, the progress bar), redrawn
// in place on a terminal and printed as plain lines into a pipe. Message boxes
// show their text, caption and buttons and take the answer from the keyboard.
//
// Timers are QTimers and every wait is a wait of Qt's event loop, as in the Qt
// toolkit: the loop sleeps in poll until a key, a timer or another copy of the
// program (the title's socket) wakes it, so an idle wait costs no CPU and
// every tick keeps its meaning. A QCoreApplication must exist for as long as
// the toolkit does; it needs no display.
#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "vcl/terminal/keys.h"
#include "vcl/terminal/raw_input.h"
#include "vcl/terminal/resize_watch.h"
#include "vcl/terminal/screen.h"
#include "vcl/qtimer_slot.h"
#include "vcl/toolkit.h"

namespace vcl {

class TForm;
class TTimer;

class TerminalToolkit : public Toolkit, private winapi::TopLevelWindow {
 public:
  // Reads keys from `inputFd` and draws on `outputFd`; whether each is a
  // terminal decides raw key input and drawing in place.
  TerminalToolkit(int inputFd, int outputFd);
  ~TerminalToolkit() override;
  TerminalToolkit(const TerminalToolkit&) = delete;
  TerminalToolkit& operator=(const TerminalToolkit&) = delete;

  void ComponentCreated(TComponent& component) override;
  void ComponentChanged(TComponent& component) override;
  void ComponentDestroyed(TComponent& component) override;
  void TitleChanged(TApplication& application) override;
  int MessageBox(const std::string& text, const char* caption, unsigned flags) override;
  void ProcessMessages() override;
  void HandleMessage() override;
  void Run(TForm* mainForm) override;
  // While a command is pending the screen stays whole: a resize or Ctrl+L
  // draws it anew, and past kShowBusyAfter the progress line turns a
  // spinner on a terminal. Keys wait for the next ProcessMessages; Ctrl+C,
  // the close request, is refused.
  std::chrono::milliseconds ServeDesktop(std::chrono::milliseconds pending) override;
  winapi::TopLevelWindow& ApplicationWindow() override { return *this; }
  void Sleep(unsigned milliseconds) override;

 private:
  struct OpenBox {
    std::vector<std::string> lines;
    std::string caption;
    bool yesNo = false;
    int answer = 0;
    bool answeredAtEnd = false;  // input had ended: nobody answered
  };

  // TopLevelWindow: another start of the program asks this copy to come
  // forward. A terminal cannot raise anything; it rings and shows again
  // what waits for the person.
  bool IsMinimized() override { return false; }
  void Restore() override {}
  void RaiseLastActivePopup() override;
  std::string LastActivePopupCaption() override;

  void ReadInput();
  // Hands the typed keys to the open message box, or else to the window. A
  // box that gets its answer leaves the keys after it for whatever comes next.
  void DispatchKeys();
  void AnswerBox(OpenBox& box, const Key& key);
  void WindowKey(const Key& key);
  void MoveSelection(int step);
  void Refresh();
  // The terminal changed size: the window (or the open box) is drawn anew.
  void Redraw();
  void EndServing();
  TForm* MainForm() const;

  int inputFd_;
  RawInput rawInput_;
  Screen screen_;
  KeyDecoder decoder_;
  std::unique_ptr<QSocketNotifier> input_;
  std::deque<Key> keys_;
  bool inputEnded_ = false;
  bool closeAskedAtEnd_ = false;
  bool windowShown_ = false;
  std::vector<OpenBox*> boxes_;
  QtTimers timers_;
  bool serving_ = false;
  // The spinner's position while a long command shows as busy; -1: not busy.
  int busyFrame_ = -1;
  ResizeWatch resizeWatch_;
};

}  // namespace vcl
