// A simulated drive as a SCSI device: a command block with its data goes in;
// the SCSI outcome (status, sense, the bytes that moved) comes out. The
// in-process manager puts its drives behind the ASPI front through this, and
// the USB front (tools/usb_drive) puts the same drives on a USB bus through
// it, so that one drive model, one configuration and one set of faults serve
// both.
#pragma once

#include "aspi/front/request.h"

namespace aspisim {

class ScsiDevice {
 public:
  // Carries out one command. request.cdb holds the command block (bytes past
  // cdbLength read as 0); request.flags names the data direction and
  // request.bufLen the length the initiator expects. Data-in goes into
  // request.buffer, never more than bufLen bytes (Outcome::dataInLength says
  // how many); data-out is read from it. Address fields are not looked at.
  virtual aspifront::Outcome Execute(const aspifront::Request& request) = 0;

 protected:
  ~ScsiDevice() = default;
};

}  // namespace aspisim
