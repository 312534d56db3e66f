// Tells the terminal toolkit when its terminal changed size (SIGWINCH), through
// Qt's event loop: the signal handler only writes a byte into a pipe, and the
// loop calls back from there, so that the screen is drawn anew at the next
// turn of the loop — also while a command is pending and the loop only serves
// the screen. One watch at a time; it does nothing when the output is no
// terminal.
#pragma once

#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <memory>

namespace vcl {

class ResizeWatch {
 public:
  ResizeWatch(bool terminal, std::function<void()> onResize);
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;

 private:
  void Drain();

  std::function<void()> onResize_;
  int pipe_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction previous_ {};
  bool installed_ = false;
};

}  // namespace vcl
