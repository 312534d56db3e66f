// The checks the run makes on each target before its download, when no
// drive sits in its loader: the settings page steps and the revision checks.
#pragma once

#include "drives/startup_results.h"
#include "flash/run_state.h"
#include "flash/run_window.h"

namespace burnkit {

// Writes the option bytes into settings page 7 or refuses a drive whose byte 7
// says it must not take this image. A page that was not read is never written
// back. False: refused; the message has been shown and the run aborted.
bool ApplySettingsPageSteps(const RunWindow& window, const RunOptions& options);

// Compares the image's revision with the drive's and asks before an older or
// the same firmware goes on. revisionCame is false when the drive answered
// its INQUIRY short of the revision: the comparison cannot be made and the
// drive is refused. False: refused or answered No; the run aborted.
bool CheckRevision(const RunWindow& window, const StartupResults& startup, bool revisionCame);

}  // namespace burnkit
