// What the flash run keeps for the whole process, and what it hands its
// checks for each target.
#pragma once

#include <string>

namespace burnkit {

// What the image tells the run about a target, read for each target of a run
// without a drive in its loader.
struct RunOptions {
  // The option bytes read as a zero-terminated text; only whether it is empty
  // counts.
  std::string OptionText;
};

// True from the moment Update starts a run: the run is never entered twice,
// and the drive being updated stays the drive being updated.
extern bool FlashRunActive;

// As a freshly started process has it.
void ResetRunState();

}  // namespace burnkit
