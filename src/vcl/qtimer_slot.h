// A component timer shown by a QTimer: the Qt toolkit and the terminal toolkit
// both run the program's timers in Qt's event loop and keep them in step the
// same way.
#pragma once

#include <QTimer>
#include <memory>

#include "vcl/timer.h"

namespace vcl {

struct QtTimerSlot {
  std::unique_ptr<QTimer> timer;
  bool running = false;
  unsigned interval = 0;

  // Switching on or a new interval starts a fresh interval; a write that
  // changes neither leaves the running count alone.
  void Sync(const TTimer& component) {
    const bool nowRunning = component.Running();
    const unsigned nowInterval = component.Interval();
    if (nowRunning && (!running || interval != nowInterval)) {
      timer->start(static_cast<int>(nowInterval));
    } else if (!nowRunning && running) {
      timer->stop();
    }
    running = nowRunning;
    interval = nowInterval;
  }
};

}  // namespace vcl
