/*
 * Decides from one SG_IO answer whether the drive has gone.
 */
#include "aspi/sg/departure.h"

#include <cerrno>

#include "aspi/sg/sg_result.h"

namespace aspisg {

bool DeviceLeft(int ioctlError, const sg_io_hdr_t& header) {
  // A failed ioctl decides on its own; host_status counts only when the ioctl succeeded.
  if (ioctlError != 0) return ioctlError == ENODEV || ioctlError == ENXIO;
  return header.host_status == kDidNoConnect;
}

}  // namespace aspisg
