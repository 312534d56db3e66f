/*
 * Switches a terminal descriptor to byte-at-a-time input without echo or signal keys, and restores
 * the saved settings in the destructor or, through a handler on SIGTERM, SIGHUP and SIGQUIT,
 * before such a signal ends the process.
 */
#include "vcl/terminal/raw_input.h"

#include <csignal>
#include <iterator>
#include <unistd.h>

namespace vcl {

namespace {

// What a signal handler needs to put the terminal back: plain data, set
// before the handlers are installed.
int restoreFd = -1;
termios restoreSettings{};

constexpr int kRestoringSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
struct sigaction previousActions[sizeof kRestoringSignals / sizeof kRestoringSignals[0]];

extern "C" void RestoreAndDie(int signal) {
  // After restoring the terminal, the handler resets the signal to its default action and raises
  // it again, so the process still ends as that signal asks.
  if (restoreFd >= 0) ::tcsetattr(restoreFd, TCSANOW, &restoreSettings);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

}  // namespace

RawInput::RawInput(int fd) : fd_(fd) {
  if (::isatty(fd) == 0 || ::tcgetattr(fd, &saved_) != 0) return;
  termios raw = saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);  // Ctrl+S must not freeze the output
  // VMIN 1 with VTIME 0 makes each read wait for at least one byte, with no timeout.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return;
  active_ = true;
  restoreFd = fd;
  restoreSettings = saved_;
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    struct sigaction action {};
    action.sa_handler = RestoreAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(kRestoringSignals[i], &action, &previousActions[i]);
  }
}

RawInput::~RawInput() {
  if (!active_) return;
  ::tcsetattr(fd_, TCSANOW, &saved_);
  for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
    ::sigaction(kRestoringSignals[i], &previousActions[i], nullptr);
  }
  restoreFd = -1;
}

}  // namespace vcl
