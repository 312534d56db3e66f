// Which commands a manager for real drives may send a second time after the
// drive left while it held the first: only those known to read. Shared by
// the SG and the pass-through managers.
#pragma once

#include <cstdint>

namespace aspisg {

// The device may have carried the command out before it left, and a second
// WRITE MEMORY, settings page or PROGRAM FLASH, or a command the manager does
// not know, must never reach a drive that may already have acted on the first.
bool SendableTwice(const std::uint8_t* cdb);

}  // namespace aspisg
