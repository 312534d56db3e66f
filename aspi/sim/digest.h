// The trace digest, as the shared front computes it.
#pragma once

#include "aspi/front/digest.h"

namespace aspisim {
using aspifront::Fnv1a64;
using aspifront::kFnvOffsetBasis;
using aspifront::kFnvPrime;
}  // namespace aspisim
