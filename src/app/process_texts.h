// The three texts of the program's main unit that live for the whole process.
// Each starts empty; none is read from or written to a file.
#pragma once

#include <string>

#include "drives/startup_results.h"  // DriveModel: the model name of the last drive start-up read
#include "flash/run_state.h"         // OptionText: the option bytes as a text

namespace burnkit {

// The built-in revision text in upper case, as the revision box shows it.
extern std::string RevisionText;

}  // namespace burnkit
