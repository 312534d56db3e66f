#include "support/program_state.h"

#include "app/process_state.h"

namespace burnkit::testing {

void ResetProgramState() { ResetProcessState(); }

}  // namespace burnkit::testing
