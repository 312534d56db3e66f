// The simulator's trace is the shared front's.
#pragma once

#include "aspi/front/trace.h"

namespace aspisim {
using aspifront::TraceEntry;
using aspifront::TraceKind;
using aspifront::TraceKindName;
using aspifront::TraceLog;
}  // namespace aspisim
