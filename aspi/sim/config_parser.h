// Reads a simulator configuration from JSON text, checking everything: types,
// ranges, field lengths, and keys it does not know (so that a typo is an error
// instead of a silently ignored setting).
#pragma once

#include <string>
#include <string_view>

#include "aspi/sim/config.h"

namespace aspisim {

// Fills config and returns an empty text, or returns what is wrong, naming
// the place (e.g. "adapters[0].devices[1].vendor: ...").
std::string ParseConfig(std::string_view json, SimConfig& config);

}  // namespace aspisim
