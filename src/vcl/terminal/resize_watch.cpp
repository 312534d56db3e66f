/*
 * Turns SIGWINCH into a callback on Qt's event loop: the handler writes one byte into a
 * non-blocking pipe, a socket notifier watches the read end, and Drain empties it and calls
 * onResize once per batch of signals.
 */
#include "vcl/terminal/resize_watch.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vcl {

namespace {

// What the signal handler may touch: a plain descriptor.
volatile sig_atomic_t resizeWriteFd = -1;

extern "C" void NoteResize(int /*signal*/) {
  // errno is saved and put back because the write may change it under the code the signal
  // interrupted.
  const int saved = errno;
  const int fd = resizeWriteFd;
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a resize that has not been drawn yet.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

ResizeWatch::ResizeWatch(bool terminal, std::function<void()> onResize) : onResize_(std::move(onResize)) {
  // A second watch while another holds the global write end installs nothing, and neither does a
  // failed pipe.
  if (!terminal || resizeWriteFd >= 0 || ::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  resizeWriteFd = pipe_[1];
  struct sigaction action {};
  action.sa_handler = NoteResize;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls interrupted by a resize resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  installed_ = ::sigaction(SIGWINCH, &action, &previous_) == 0;
  notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Drain(); });
}

ResizeWatch::~ResizeWatch() {
  if (installed_) ::sigaction(SIGWINCH, &previous_, nullptr);
  notifier_.reset();
  if (pipe_[1] >= 0 && resizeWriteFd == pipe_[1]) resizeWriteFd = -1;
  for (const int fd : pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

void ResizeWatch::Drain() {
  char bytes[64];
  bool resized = false;
  while (::read(pipe_[0], bytes, sizeof bytes) > 0) resized = true;
  if (resized && onResize_) onResize_();
}

}  // namespace vcl
