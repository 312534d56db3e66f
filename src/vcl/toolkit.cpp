/*
 * Defaults for a toolkit that overrides nothing here: a window that ignores every request, a serve
 * that does nothing and asks again soon, and a sleep on the wall clock.
 */
#include "vcl/toolkit.h"

#include <chrono>
#include <thread>

namespace vcl {

namespace {

class InertWindow final : public winapi::TopLevelWindow {
 public:
  bool IsMinimized() override { return false; }
  void Restore() override {}
  void RaiseLastActivePopup() override {}
};

}  // namespace

winapi::TopLevelWindow& Toolkit::ApplicationWindow() {
  // A single static window serves every toolkit that keeps the default.
  static InertWindow window;
  return window;
}

std::chrono::milliseconds Toolkit::ServeDesktop(std::chrono::milliseconds /*pending*/) {
  return kServeDesktopAgainAfter;
}

void Toolkit::Sleep(unsigned milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace vcl
