// A component timer shown by a QTimer: the Qt toolkit and the terminal toolkit
// both run the program's timers in Qt's event loop and keep them in step the
// same way.
#pragma once

#include <QTimer>
#include <memory>
#include <unordered_map>

#include "vcl/application.h"
#include "vcl/timer.h"

namespace vcl {

struct QtTimerSlot {
  std::unique_ptr<QTimer> timer;
  bool running = false;
  unsigned interval = 0;
  // A tick that came due while the toolkit served the desktop during a
  // command (ServeDesktop): kept for the next time messages are processed.
  bool owed = false;

  // Switching on or a new interval starts a fresh interval; a write that
  // changes neither leaves the running count alone.
  void Sync(const TTimer& component) {
    const bool nowRunning = component.Running();
    const unsigned nowInterval = component.Interval();
    if (nowRunning && (!running || interval != nowInterval)) {
      timer->start(static_cast<int>(nowInterval));
    } else if (!nowRunning && running) {
      timer->stop();
      owed = false;
    }
    running = nowRunning;
    interval = nowInterval;
  }
};

// The timers of a toolkit that runs them in Qt's event loop, with the gate
// that keeps their handlers from running while a command is pending.
class QtTimers {
 public:
  // Makes the QTimer of a component timer; its ticks go to the timer's
  // OnTimer through the application, or wait while the desktop is served.
  void Add(TTimer& component) {
    QtTimerSlot& slot = slots_[&component];
    slot.timer = std::make_unique<QTimer>();
    QObject::connect(slot.timer.get(), &QTimer::timeout, slot.timer.get(), [this, &component] {
      if (holding_) {
        // However many intervals pass, one tick waits: the tick the loop
        // would have given had it not run during the command at all.
        slots_[&component].owed = true;
        return;
      }
      Application->HandleEvent([&component] { component.Tick(); });
    });
    slot.Sync(component);
  }
  void Changed(const TComponent& component) {
    const auto it = slots_.find(&component);
    if (it != slots_.end()) it->second.Sync(static_cast<const TTimer&>(component));
  }
  void Remove(const TComponent& component) { slots_.erase(&component); }
  QTimer* Find(const TComponent& component) const {
    const auto it = slots_.find(&component);
    return it != slots_.end() ? it->second.timer.get() : nullptr;
  }

  // While held, ticks are owed instead of delivered.
  void Hold(bool holding) { holding_ = holding; }
  bool Holding() const { return holding_; }

  // The ticks owed since the desktop was served, each once, to timers that
  // still run. The program's handlers run here, where the plain loop would
  // have run them.
  void DeliverOwedTicks() {
    for (auto& [component, slot] : slots_) {
      if (!slot.owed) continue;
      slot.owed = false;
      auto* timer = const_cast<TTimer*>(static_cast<const TTimer*>(component));
      if (timer->Running()) Application->HandleEvent([timer] { timer->Tick(); });
    }
  }

 private:
  std::unordered_map<const TComponent*, QtTimerSlot> slots_;
  bool holding_ = false;
};

}  // namespace vcl
