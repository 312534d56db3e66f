// The loaded ASPI manager as a capture reaches it: every request the program's
// discovery and command routines send passes through here first, so that a
// capture can promise, and keep, that no drive is ever sent a command that
// writes, starts or stops anything, and can note how the manager answered
// requests whose answers the program itself does not keep.
#pragma once

#include <cstdint>

#include "capture/captured_drives.h"

namespace burnkit::capture {

// Whether a command block is one a capture may send: INQUIRY, READ FLASH
// SIZE, READ IDENTIFICATION, READ DRIVE INFO and READ SETTINGS PAGE, with data
// in or none. Everything else (WRITE SETTINGS PAGE, READ MEMORY and all the
// download commands, START STOP UNIT, PREVENT ALLOW MEDIUM REMOVAL, TEST UNIT
// READY, any command not known here) is not.
bool IsCaptureRead(const std::uint8_t* cdb, std::uint8_t flags);

// Puts the guard in front of the manager whose entry points discovery
// resolved (scsi/aspi_manager.h), noting answers into `seen`, which must
// outlive the guard. Adapter inquiries and device type requests are noted
// there; an execute request the guard refuses ends at once with
// SS_INVALID_SRB without reaching the manager and counts in
// seen.refusedRequests. Aborts of a request the program gave up on pass.
void GuardManager(CapturedInstallation& seen);
// The manager's own entry points again.
void UnguardManager();

// Whether the manager answered the last execute request it was handed with
// SS_PENDING (it completed the request later, on a thread of its own).
bool LastRequestWasPending();

}  // namespace burnkit::capture
