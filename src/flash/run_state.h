// What the flash run keeps between its steps for the whole process.
#pragma once

#include <string>

namespace burnkit {

// The option bytes read as a zero-terminated text, refreshed for each target
// of a run without a drive in its loader; only whether it is empty counts.
extern std::string OptionText;

// True from the moment Update starts a run: the run is never entered twice,
// and the drive being updated stays the drive being updated.
extern bool FlashRunActive;

// Both as a freshly started process has them.
void ResetRunState();

}  // namespace burnkit
