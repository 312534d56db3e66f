// When each command of the program ended, on the scenario's virtual clock:
// what a test needs to tell a loop that waits between its tries from one that
// asks again at once. The simulator's trace says what was sent, not when.
#pragma once

#include <cstdint>
#include <vector>

#include "vcl/headless/headless_toolkit.h"

namespace burnkit::testing {

struct TimedCommand {
  std::int64_t atMs = 0;
  std::uint8_t operation = 0;  // command block byte 0
  std::uint8_t status = 0;     // the final SRB_Status
};

// From now on, records every command the program sends into `into`, by
// wrapping the hook the window runs after each command. Call it from a
// scripted step once the window exists (vcl::CallAt); the scenario's end
// removes the hook with the rest of the program's state.
void RecordCommandTimes(const vcl::HeadlessToolkit& toolkit, std::vector<TimedCommand>& into);

// The last run of consecutive commands with this operation: the tries of
// the loop that sent them.
std::vector<TimedCommand> LastRunOf(const std::vector<TimedCommand>& commands, std::uint8_t operation);

}  // namespace burnkit::testing
