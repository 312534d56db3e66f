#include "vcl/terminal/screen.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vcl {

namespace {

constexpr char kClearLine[] = "\r\x1b[K";
constexpr char kClearBelow[] = "\x1b[J";
constexpr int kDefaultWidth = 80;

}  // namespace

Screen::Screen(int fd, bool terminal) : fd_(fd), terminal_(terminal) {
  // A terminal that does not turn a line feed into a new line by itself
  // needs the carriage return spelt out.
  termios settings{};
  if (terminal_ && ::tcgetattr(fd_, &settings) == 0 &&
      ((settings.c_oflag & OPOST) == 0 || (settings.c_oflag & ONLCR) == 0)) {
    newLine_ = "\r\n";
  }
}

void Screen::Write(const std::string& text) {
  // A reader that went away (a closed pipe) must not stop the program: the
  // output is lost, the run goes on.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string Screen::Fit(const std::string& line) const {
  if (!terminal_) return line;
  // A line longer than the terminal wraps, and the cursor would no longer
  // come back to the top of the block; the last column stays free as well.
  winsize size{};
  int width = kDefaultWidth;
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) width = size.ws_col;
  const auto limit = static_cast<std::size_t>(width - 1);
  return line.size() > limit ? line.substr(0, limit) : line;
}

void Screen::ShowWindow(const WindowText& window) {
  if (shown_ && window.lines == shownLines_ && window.progress == shownProgress_) return;
  if (!terminal_) {
    std::string out;
    if (!shown_ || window.lines != shownLines_) {
      out += "\n";
      for (const auto& line : window.lines) out += line + "\n";
      for (const auto& line : window.progress) out += line + "\n";
    } else {
      for (std::size_t i = 0; i < window.progress.size(); ++i) {
        if (i >= shownProgress_.size() || window.progress[i] != shownProgress_[i]) out += window.progress[i] + "\n";
      }
    }
    Write(out);
  } else if (blockLines_ > 0 && shown_ && window.lines == shownLines_ && window.progress.size() == 1 &&
             shownProgress_.size() == 1) {
    // Only the progress moved: its line is the last one, where the cursor is.
    Write(kClearLine + Fit(window.progress.front()));
  } else {
    std::string out;
    if (blockLines_ > 0) {
      out += "\r";
      if (blockLines_ > 1) out += "\x1b[" + std::to_string(blockLines_ - 1) + "A";
      out += kClearBelow;
    }
    std::vector<std::string> all = window.lines;
    all.insert(all.end(), window.progress.begin(), window.progress.end());
    for (std::size_t i = 0; i < all.size(); ++i) out += (i == 0 ? "" : newLine_) + Fit(all[i]);
    Write(out);
    blockLines_ = static_cast<int>(all.size());
  }
  shownLines_ = window.lines;
  shownProgress_ = window.progress;
  shown_ = true;
}

void Screen::Invalidate() {
  CloseBlock();
  shown_ = false;
}

void Screen::CloseBlock() {
  if (blockLines_ > 0) Write(newLine_);
  blockLines_ = 0;
}

void Screen::ShowMessageBox(const std::vector<std::string>& lines) {
  Invalidate();
  std::string out = newLine_;
  for (const auto& line : lines) out += line + newLine_;
  Write(out);
}

void Screen::Say(const std::string& line) {
  Invalidate();
  Write(line + newLine_);
}

void Screen::Finish() { CloseBlock(); }

void Screen::Bell() {
  if (terminal_) Write("\a");
}

}  // namespace vcl
