#include "aspi/spti/pass_through.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "aspi/sg/command_timeout.h"
#include "aspi/sg/fixed_sense.h"

namespace aspispti {

using aspifront::Outcome;
using aspifront::Request;

bool BuildPassThrough(const Request& request, void* data, PassThroughBlock& block) {
  std::memset(&block, 0, sizeof block);
  const bool in = (request.flags & SRB_DIR_IN) != 0;
  const bool out = (request.flags & SRB_DIR_OUT) != 0;
  if (in && out) return false;
  if (request.cdbLength == 0 || request.cdbLength > sizeof block.request.Cdb) return false;
  SCSI_PASS_THROUGH_DIRECT& spt = block.request;
  spt.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
  // The port driver addresses the device behind the handle itself; the
  // documentation has the caller leave path, target and LUN alone.
  spt.CdbLength = request.cdbLength;
  std::memcpy(spt.Cdb, request.cdb.data(), request.cdbLength);
  // A length without a direction moves nothing: the command block alone goes.
  spt.DataIn = in ? kDataIn : out ? kDataOut : kDataUnspecified;
  spt.DataTransferLength = (in || out) ? request.bufLen : 0;
  spt.DataBuffer = spt.DataTransferLength != 0 ? data : nullptr;
  spt.SenseInfoLength = static_cast<UCHAR>(sizeof block.sense);
  spt.SenseInfoOffset = static_cast<ULONG>(offsetof(PassThroughBlock, sense));
  // Seconds; the one command table's value, as the SG manager gives the kernel.
  spt.TimeOutValue = static_cast<ULONG>(aspisg::CommandTimeout(request.cdb.data()).count() / 1000);
  return true;
}

namespace {
// ERROR_NO_SUCH_DEVICE, which mingw-w64's headers do not name.
constexpr DWORD kErrorNoSuchDevice = 433;
}  // namespace

bool DeviceGone(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:         // the device object is gone (STATUS_NO_SUCH_DEVICE)
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEV_NOT_EXIST:          // the network or USB device is no longer there
    case kErrorNoSuchDevice:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
      return true;
    default:
      return false;
  }
}

bool FailureUnexplained(DWORD error) {
  if (DeviceGone(error)) return false;
  switch (error) {
    case ERROR_SEM_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_OPERATION_ABORTED:
    case ERROR_REQUEST_ABORTED:
    case ERROR_BUS_RESET:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INSUFFICIENT_BUFFER:
      return false;
    default:
      return true;
  }
}

Outcome MapPassThrough(bool succeeded, DWORD error, const PassThroughBlock& block, const Request& request) {
  if (!succeeded) {
    if (DeviceGone(error)) return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
    // Keep in step with FailureUnexplained: every error named here is one.
    switch (error) {
      case ERROR_SEM_TIMEOUT:  // the port driver's time-out (SRB_STATUS_TIMEOUT)
      case ERROR_TIMEOUT:
        return Outcome::Refused(SS_ERR, HASTAT_TIMEOUT);
      case ERROR_OPERATION_ABORTED:
      case ERROR_REQUEST_ABORTED:
        return Outcome::Refused(SS_ABORTED);
      case ERROR_BUS_RESET:
        return Outcome::Refused(SS_ERR, kHaStatBusReset);
      // Refused by the system before the device saw it (the SG manager's
      // answer to an ioctl the kernel refuses).
      case ERROR_ACCESS_DENIED:
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_FUNCTION:
      case ERROR_NOT_SUPPORTED:
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_INSUFFICIENT_BUFFER:
        return Outcome::Refused(SS_ERR);
      // ERROR_IO_DEVICE and anything else: the transfer broke off, the
      // adapter's error (DID_ERROR on Linux).
      default:
        return Outcome::Refused(SS_ERR, kHaStatPhaseError);
    }
  }
  const SCSI_PASS_THROUGH_DIRECT& spt = block.request;
  if (spt.ScsiStatus == STATUS_GOOD) {
    // What the driver wrote back into DataTransferLength is what moved, in
    // either direction; never more than was asked for.
    const std::uint32_t moved = std::min<std::uint32_t>(spt.DataTransferLength, request.bufLen);
    if ((request.flags & SRB_DIR_IN) != 0) return Outcome::Good(moved);
    if ((request.flags & SRB_DIR_OUT) != 0) return Outcome::Accepted(moved);
    return Outcome::Good();
  }
  Outcome outcome;
  outcome.status = SS_ERR;
  outcome.targStat = spt.ScsiStatus;
  const std::size_t senseLength = std::min<std::size_t>(spt.SenseInfoLength, sizeof block.sense);
  if (senseLength != 0) {
    outcome.hasSense = true;
    outcome.sense = aspisg::FixedFormatSense(block.sense, senseLength);
  }
  return outcome;
}

}  // namespace aspispti
