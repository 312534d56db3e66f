// After a download: wait for the drive to restart, poll it until it stops
// reporting the restart, and show its new INQUIRY text in its line.
#pragma once

#include <cstdint>

#include "flash/run_window.h"

namespace burnkit {

// Unit attention answers the ready loop accepts before it takes the drive for
// one that does not come back.
inline constexpr int kReadyLoopTries = 100;
// INQUIRY tries after the first one fails.
inline constexpr int kInquiryRetries = 3;

// True: the drive answers again; the run goes on with the next target. False:
// the drive did not come back; the message has been shown and the run
// aborted, and the caller returns at once.
bool AwaitDriveReturn(const RunWindow& window, std::uint8_t driveIndex);

}  // namespace burnkit
