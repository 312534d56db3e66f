// How long the kernel lets a drive take over one command before it gives up
// on it (SG_IO's time-out). A command cut short in the middle of programming
// the flash can leave the drive without firmware, so every value is far above
// what a working drive takes; it only ends the wait for a drive that died.
#pragma once

#include <chrono>
#include <cstdint>

namespace aspisg {

// By the command block (see docs/sg-manager.md for the reasons per command).
std::chrono::milliseconds CommandTimeout(const std::uint8_t* cdb);

}  // namespace aspisg
