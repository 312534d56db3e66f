#include "scsi/drive_answer.h"

#include "common/aspi.h"
#include "scsi/request.h"
#include "scsi/request_time_limit.h"

namespace burnkit {
namespace {

// Fixed-format sense, current or deferred error. The sg manager turns
// descriptor-format sense into this form; anything else is not sense the
// program can read.
bool FixedFormatSense(const std::uint8_t* sense) {
  const std::uint8_t responseCode = sense[0] & 0x7F;
  return responseCode == 0x70 || responseCode == 0x71;
}

}  // namespace

DriveAnswer JudgeDriveAnswer(std::uint8_t status, std::uint8_t haStat, std::uint8_t targStat,
                             const std::uint8_t* sense) {
  DriveAnswer answer;
  if (status == SS_COMP) {
    // GOOD, whatever else the command lacked: a drive that answers with
    // fewer bytes than asked is still there.
    answer.Answered = true;
    return answer;
  }
  // Only a failure that carries a target status of its own came from the
  // drive. A host adapter status beside it (a time-out, a selection time-out,
  // a bus reset) means the adapter, not the drive, ended the command; a plain
  // status without either (SS_ABORTED, SS_INVALID_HA, SS_NO_DEVICE, a request
  // the kernel refused) never reached it.
  if (status == SS_NO_DEVICE) {
    answer.Away = true;
    return answer;
  }
  if (status == SS_ERR && haStat != HASTAT_OK) {
    answer.CutOff = haStat != HASTAT_TIMEOUT;
    return answer;
  }
  if (status != SS_ERR || targStat == STATUS_GOOD) return answer;
  answer.Answered = true;
  if (targStat == STATUS_CHKCOND && FixedFormatSense(sense)) {
    answer.Sense = DriveSense{sense[2], static_cast<std::uint8_t>(sense[2] & 0x0F), sense[12], sense[13]};
  }
  return answer;
}

bool DriveAnswer::ReportsRestart() const { return Sense && Sense->Byte2 == kSenseKeyUnitAttention; }

bool DriveAnswer::ReportsNoMedium() const {
  return Sense && Sense->Key == kSenseKeyNotReady && Sense->Code == kSenseCodeMediumNotPresent &&
         Sense->Qualifier == 0x00;
}

DriveAnswer LastDriveAnswer() {
  if (ManagerAbandoned()) return {};
  return JudgeDriveAnswer(LastRequestStatus(), CommandRequest.SRB_HaStat, CommandRequest.SRB_TargStat, SenseData);
}

}  // namespace burnkit
