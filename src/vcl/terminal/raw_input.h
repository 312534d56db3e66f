// Puts a terminal into the mode the terminal toolkit reads keys in, and puts
// it back: each key arrives as it is typed, without echo, and Ctrl+C, Ctrl+Backslash
// and Ctrl+Z arrive as keys instead of signals, so that no key can kill or stop
// the program in the middle of a firmware update. The terminal's own settings
// come back when the guard ends, and also when the process is ended by
// SIGTERM, SIGHUP or SIGQUIT.
#pragma once

#include <termios.h>

namespace vcl {

class RawInput {
 public:
  // Does nothing when `fd` is not a terminal.
  explicit RawInput(int fd);
  ~RawInput();
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;

  bool Active() const { return active_; }

 private:
  int fd_;
  bool active_ = false;
  termios saved_{};
};

}  // namespace vcl
