/*
 * A TTimer announces itself through Created when it is built, and Tick runs OnTimer only when a
 * handler is set.
 */
#include "vcl/timer.h"

namespace vcl {

TTimer::TTimer(TComponent* owner) : TComponent(owner) { Created(); }

void TTimer::Tick() {
  if (OnTimer) OnTimer(this);
}

}  // namespace vcl
