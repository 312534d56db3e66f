// How long ExecuteRequest waits for a manager to complete a command before it
// aborts it. The managers end every command on their own (the SG_IO manager
// with its own time-outs, the simulator at once or after a short delay); the
// limit only keeps a broken manager from holding the window forever.
#pragma once

#include <chrono>

namespace burnkit {

inline constexpr std::chrono::steady_clock::duration kDefaultRequestTimeLimit = std::chrono::minutes(10);
// After an abort request, how long the manager gets to report the abort.
inline constexpr std::chrono::steady_clock::duration kAbortGrace = std::chrono::seconds(2);

// Tests shorten both to see them act.
void SetRequestTimeLimit(std::chrono::steady_clock::duration limit,
                         std::chrono::steady_clock::duration abortGrace = kAbortGrace);

}  // namespace burnkit
