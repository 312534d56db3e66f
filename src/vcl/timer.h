// TTimer: ticks every Interval milliseconds while Enabled and runs OnTimer on
// each tick the message loop delivers. Turning it on (from off) or changing the
// interval starts a fresh interval; writing the value it already has does not.
#pragma once

#include "vcl/component.h"
#include "vcl/types.h"

namespace vcl {

class TTimer final : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  const char* ClassName() const override { return "TTimer"; }

  Property<bool> Enabled{this, "Enabled", true};
  Property<unsigned> Interval{this, "Interval", 1000};
  TNotifyEvent OnTimer;

  // Whether the timer is counting towards a tick now.
  bool Running() const { return Enabled() && Interval() > 0; }
  // One tick, delivered by the toolkit's message loop.
  void Tick();
};

}  // namespace vcl
