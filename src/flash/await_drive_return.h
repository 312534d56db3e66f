// After a download: wait for the drive to restart, poll it until it stops
// reporting the restart, and show its new INQUIRY text in its line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "flash/run_window.h"
#include "records/records.h"

namespace burnkit {

// How long (ticks, about seconds) the ready loop waits, a tick between two
// tries, for a drive that keeps reporting its restart as unit attention, or
// is off the bus while it restarts, before it takes the drive for one that
// does not come back. A drive that
// has just programmed its flash starts its new firmware, calibrates and
// looks at its disc; that takes seconds to a minute, after the ten ticks the
// run has already waited. Two minutes leave room for a slow one.
inline constexpr int kReadyLoopTicks = 120;
// INQUIRY tries after a first one that met no answer.
inline constexpr int kInquiryRetries = 3;

// The INQUIRY data a drive gave, kept beyond the next command.
using InquiryBytes = std::array<std::uint8_t, kInquiryDataSize>;

// True: the drive answers again; the run goes on with the next target. False:
// the drive did not come back; the message has been shown and the run
// aborted, and the caller returns at once. `identity`, when given, receives
// the INQUIRY data the drive came back with, or nothing when it answered
// INQUIRY with an error.
bool AwaitDriveReturn(const RunWindow& window, std::uint8_t driveIndex,
                      std::optional<InquiryBytes>* identity = nullptr);

}  // namespace burnkit
