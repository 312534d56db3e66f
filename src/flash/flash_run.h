// The flash run: what the Update button does. It takes the drives of the
// target list from its end, checks each against the image, has the family's
// download sequence send the image, waits for the drive to come back, and at
// the end offers to reboot. Every way out of a run ends the application.
#pragma once

#include "flash/run_window.h"

namespace burnkit {

// Runs once per process: a second call while (or after) a run does nothing.
void RunFlash(const RunWindow& window);

}  // namespace burnkit
