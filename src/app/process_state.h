// The program keeps its state in process-wide variables, each layer its own.
// This puts every one of them back to what a freshly started process holds,
// so that the program can run again in the same process (the tests do).
#pragma once

namespace burnkit {

void ResetProcessState();

}  // namespace burnkit
