// A drive that leaves while it holds a command: how SG_IO shows it, and
// which commands may follow the drive to where it comes back.
#pragma once

#include <scsi/sg.h>

#include <cstdint>

#include "aspi/sg/resend_rule.h"

namespace aspisg {

// Whether the answer says the device behind the node has gone: the ioctl
// failed with ENODEV (the device was removed under the open node) or ENXIO
// (no device behind the node), or the command ended with DID_NO_CONNECT (the
// SCSI midlayer or the USB transport found the device gone). ioctlError: 0
// when the ioctl returned 0, otherwise its errno.
bool DeviceLeft(int ioctlError, const sg_io_hdr_t& header);

}  // namespace aspisg
