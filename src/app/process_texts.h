// The three texts of the program's main unit that live for the whole process.
// Each starts empty; none is read from or written to a file.
#pragma once

#include <string>

namespace burnkit {

// The built-in revision text in upper case, as the revision box shows it.
extern std::string RevisionText;
// The option bytes read as a zero-terminated text; not empty exactly when
// option byte 0 is not zero.
extern std::string OptionText;
// The model name of the last drive whose identity the start-up read.
extern std::string DriveModel;

}  // namespace burnkit
