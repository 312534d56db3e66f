// The program keeps its state in process-wide variables, as a process started
// afresh has them. Tests that run the program more than once in one process
// put them back to that state first.
#pragma once

namespace burnkit::testing {

// Everything the program's globals hold at process start (ResetProcessState).
void ResetProgramState();

}  // namespace burnkit::testing
