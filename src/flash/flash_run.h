// The flash run: what the Update button does. It takes the drives of the
// target list from its end, checks each against the image, has the family's
// download sequence send the image, waits for the drive to come back, and at
// the end offers to reboot. Every way out of a run ends the application.
#pragma once

#include "drives/startup_results.h"
#include "flash/run_window.h"

namespace burnkit {

// Runs once per process: a second call while (or after) a run does nothing.
// The run works on what start-up left: it takes the targets from the list,
// sets each target's revision and keeps the download parameters a family
// changes for the targets after it.
void RunFlash(const RunWindow& window, StartupResults& startup);

}  // namespace burnkit
