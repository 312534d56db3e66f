// The text of the program's main unit that lives for the whole process. It
// starts empty and is never read from or written to a file. The main unit's
// other two texts live where they are used: DriveModel in the start-up result
// (drives/startup_results.h), OptionText in the options the run hands each
// target's checks (flash/run_state.h).
#pragma once

#include <string>

namespace burnkit {

// The built-in revision text in upper case, as the revision box shows it.
extern std::string RevisionText;

}  // namespace burnkit
