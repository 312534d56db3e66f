#include "aspi/sg/sg_result.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "aspi/sg/command_timeout.h"

namespace aspisg {

using aspifront::Outcome;
using aspifront::Request;

bool BuildSgHeader(const Request& request, SgSense& sense, sg_io_hdr_t& header) {
  std::memset(&header, 0, sizeof header);
  const bool in = (request.flags & SRB_DIR_IN) != 0;
  const bool out = (request.flags & SRB_DIR_OUT) != 0;
  if (in && out) return false;
  header.interface_id = 'S';
  header.cmd_len = request.cdbLength;
  header.cmdp = const_cast<unsigned char*>(request.cdb.data());
  // A length without a direction moves nothing: the command block alone goes.
  header.dxfer_direction = in ? SG_DXFER_FROM_DEV : out ? SG_DXFER_TO_DEV : SG_DXFER_NONE;
  header.dxfer_len = (in || out) ? request.bufLen : 0;
  header.dxferp = header.dxfer_len != 0 ? request.buffer : nullptr;
  header.mx_sb_len = static_cast<unsigned char>(sense.size());
  header.sbp = sense.data();
  header.timeout = static_cast<unsigned>(CommandTimeout(request.cdb.data()).count());
  return true;
}

Outcome MapSgResult(int ioctlError, const sg_io_hdr_t& header, const SgSense& sense, const Request& request) {
  if (ioctlError != 0) {
    // The device went away (unplugged, or restarting under a new node):
    // nothing answers at the address. Anything else: the kernel refused the
    // request and the device never saw it.
    if (ioctlError == ENODEV || ioctlError == ENXIO) return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
    return Outcome::Refused(SS_ERR);
  }
  switch (header.host_status) {
    case kDidOk: break;
    case kDidNoConnect:
    case kDidBadTarget: return Outcome::Refused(SS_NO_DEVICE, HASTAT_SEL_TO);
    case kDidTimeOut:
    case kDidBusBusy: return Outcome::Refused(SS_ERR, HASTAT_TIMEOUT);
    case kDidAbort: return Outcome::Refused(SS_ABORTED);
    case kDidReset: return Outcome::Refused(SS_ERR, kHaStatBusReset);
    default: return Outcome::Refused(SS_ERR, kHaStatPhaseError);
  }
  const unsigned driver = header.driver_status & 0x0F;
  if (driver == kDriverTimeout) return Outcome::Refused(SS_ERR, HASTAT_TIMEOUT);

  const std::size_t senseLength = std::min<std::size_t>(header.sb_len_wr, sense.size());
  if (header.status == STATUS_GOOD) {
    // A driver error without a SCSI status: the command did not complete.
    if (driver != 0 && driver != kDriverSense) return Outcome::Refused(SS_ERR, kHaStatPhaseError);
    // The kernel's residual count, in either direction, says how much of the
    // transfer did not happen: a drive may answer with fewer bytes than
    // allowed, or take fewer than sent, and still report GOOD. A count the
    // kernel cannot have meant (negative) leaves nothing taken as moved.
    std::uint32_t moved = 0;
    if (header.resid >= 0)
      moved = request.bufLen - std::min<std::uint32_t>(static_cast<std::uint32_t>(header.resid), request.bufLen);
    if ((request.flags & SRB_DIR_IN) != 0) return Outcome::Good(moved);
    if ((request.flags & SRB_DIR_OUT) != 0) return Outcome::Accepted(moved);
    return Outcome::Good();
  }
  Outcome outcome;
  outcome.status = SS_ERR;
  outcome.targStat = header.status;
  if (senseLength != 0) {
    outcome.hasSense = true;
    outcome.sense = FixedFormatSense(sense.data(), senseLength);
  }
  return outcome;
}

}  // namespace aspisg
