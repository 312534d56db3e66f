// The simulator names commands as the shared front does.
#pragma once

#include "aspi/front/commands.h"

namespace aspisim {
using aspifront::ClassifyCommand;
using aspifront::Command;
using aspifront::CommandFromName;
using aspifront::CommandName;
using aspifront::kCommandKinds;
}  // namespace aspisim
