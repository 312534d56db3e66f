// The front names commands by the one command table the program builds its
// command blocks from, so that a trace says what the program meant to send.
#pragma once

#include "common/command_table.h"

namespace aspifront {
using scsicmd::ClassifyCommand;
using scsicmd::Command;
using scsicmd::CommandFromName;
using scsicmd::CommandName;
using scsicmd::kCommandKinds;
}  // namespace aspifront
