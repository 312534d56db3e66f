// A drive that leaves while it holds a command: how SG_IO shows it, and
// which commands may follow the drive to where it comes back.
#pragma once

#include <scsi/sg.h>

#include <cstdint>

namespace aspisg {

// Whether the answer says the device behind the node has gone: the ioctl
// failed with ENODEV (the device was removed under the open node) or ENXIO
// (no device behind the node), or the command ended with DID_NO_CONNECT (the
// SCSI midlayer or the USB transport found the device gone). ioctlError: 0
// when the ioctl returned 0, otherwise its errno.
bool DeviceLeft(int ioctlError, const sg_io_hdr_t& header);

// Whether the command may be sent a second time after such an answer. Only
// commands known to read: the device may have carried the command out before
// it left (kernels before the sg driver waited for commands on a removed
// device said ENODEV for those too), and a second WRITE MEMORY, settings page
// or PROGRAM FLASH, or a command the manager does not know, must never reach
// a drive that may already have acted on the first.
bool SendableTwice(const std::uint8_t* cdb);

}  // namespace aspisg
