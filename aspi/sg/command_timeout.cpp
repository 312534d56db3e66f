/*
 * Gives SG_IO the shared command table's time-out, looked up by command block.
 */
#include "aspi/sg/command_timeout.h"

#include "common/command_table.h"

namespace aspisg {

std::chrono::milliseconds CommandTimeout(const std::uint8_t* cdb) { return scsicmd::CommandTimeout(cdb); }

}  // namespace aspisg
