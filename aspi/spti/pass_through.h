// One command as one IOCTL_SCSI_PASS_THROUGH_DIRECT request, and the mapping
// of what Windows reports back (the call's success and error, the SCSI
// status, the sense bytes, the bytes moved) onto the ASPI outcome. Pure
// functions; docs/spti-manager.md lists the mapping.
#pragma once

#include <windows.h>
// <windows.h> and <winioctl.h> first: ntddscsi.h needs their types and macros.
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstddef>
#include <cstdint>

#include "aspi/front/request.h"

namespace aspispti {

// The sense area the driver may fill: more than the 18 bytes the program
// reads, so that descriptor-format sense arrives whole.
inline constexpr std::size_t kSenseAreaBytes = 32;

// The request and its sense area in one block, as the driver wants them: it
// finds the sense area by its offset from the start of the block, which is
// both the input and the output buffer of the call. The filler puts the
// sense area on a 4-byte boundary behind the 44-byte (32-bit) or 56-byte
// (64-bit) request, as in the documentation's own layout.
struct PassThroughBlock {
  SCSI_PASS_THROUGH_DIRECT request;
  ULONG filler;
  UCHAR sense[kSenseAreaBytes];
};

static_assert(offsetof(PassThroughBlock, sense) % sizeof(ULONG) == 0, "the sense area on a 4-byte boundary");
#if !defined(_WIN64)
static_assert(sizeof(SCSI_PASS_THROUGH_DIRECT) == 44 && offsetof(PassThroughBlock, sense) == 48,
              "the 32-bit layout: a 44-byte request, the sense area at 48");
#endif

// SCSI_IOCTL_DATA_* of the documentation.
inline constexpr UCHAR kDataOut = 0;
inline constexpr UCHAR kDataIn = 1;
inline constexpr UCHAR kDataUnspecified = 2;

// ASPI host adapter statuses beyond those the program's header names (the
// SG manager's values).
inline constexpr std::uint8_t kHaStatPhaseError = 0x14;
inline constexpr std::uint8_t kHaStatBusReset = 0x22;

// Fills the block for the request, the data moving through `data` (the
// manager's aligned buffer, at least request.bufLen bytes). False for a
// request the call cannot carry (both directions at once, a command block
// longer than 16 bytes).
bool BuildPassThrough(const aspifront::Request& request, void* data, PassThroughBlock& block);

// Whether a failed call's error says the device behind the handle has gone
// (unplugged, or restarting under a new device object): the handle is dead
// and the drive is looked for afresh.
bool DeviceGone(DWORD error);

// Whether a failed call's error names no cause at all (ERROR_GEN_FAILURE and
// the like): the transfer broke off, or the device has gone and the system
// could not say so. Wine reports a request on a device that has left this
// way. Such a failure is judged by looking for the drive.
bool FailureUnexplained(DWORD error);

// succeeded: DeviceIoControl's result; error: GetLastError() after a failure.
aspifront::Outcome MapPassThrough(bool succeeded, DWORD error, const PassThroughBlock& block,
                                  const aspifront::Request& request);

}  // namespace aspispti
