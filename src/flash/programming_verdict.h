// Whether a drive programmed its flash, told by what it says about itself
// after a finish whose status never came back. A drive restarts at once after
// programming, and on USB it may leave the bus before the host has its
// status; the host then reports a host error or a gone device for a command
// the drive carried out. Its revision afterwards is all that can tell.
#pragma once

#include <optional>

#include "drives/startup_results.h"
#include "flash/await_drive_return.h"

namespace burnkit {

enum class ProgrammingVerdict {
  Programmed,     // it now runs the image: another revision (or its loader) before, the image's now
  NotProgrammed,  // it does not run the image: another revision now, or still its loader
  CannotTell,     // no INQUIRY data now, or none before, or it had the image's revision already
};

// `before`: the INQUIRY data the run read from the drive before the download
// (none when that INQUIRY failed); `after`: the data it came back with.
ProgrammingVerdict JudgeProgramming(const ImageRevisionType& image, const std::optional<InquiryBytes>& before,
                                    const std::optional<InquiryBytes>& after);

}  // namespace burnkit
