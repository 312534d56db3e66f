// How long the kernel lets a drive take over one command before it gives up
// on it (SG_IO's time-out): the command table's time-out for the command
// (common/command_table.h says why each is what it is).
#pragma once

#include <chrono>
#include <cstdint>

namespace aspisg {

// By the command block.
std::chrono::milliseconds CommandTimeout(const std::uint8_t* cdb);

}  // namespace aspisg
