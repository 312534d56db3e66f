#include "flash/await_drive_return.h"

#include <algorithm>

#include "drives/buffer_records.h"
#include "flash/progress_positions.h"
#include "flash/run_messages.h"
#include "scsi/commands.h"
#include "scsi/drive_answer.h"

namespace burnkit {
namespace {

bool DriveNotBack(const RunWindow& window) {
  vcl::Application->MessageBox(kDriveNotBack, nullptr, vcl::MB_OK);
  AbortRun(window);
  return false;
}

}  // namespace

bool AwaitDriveReturn(const RunWindow& window, std::uint8_t driveIndex, std::optional<InquiryBytes>* identity) {
  if (identity != nullptr) identity->reset();
  WaitTicks(window, kAfterProgrammingTicks);
  window.ProgressBar1->Position = kAwaitingReturnPosition;

  // The drive reports its restart as unit attention; the whole sense byte is
  // compared, so a flag bit set beside the key ends the loop too, as does
  // any other answer and any other silence: INQUIRY decides then. Only sense
  // the drive sent with this command's CHECK CONDITION counts. A drive that
  // has left the bus to restart (USB drives do, and come back as a new
  // device) is waited for in the same way and within the same bound: taken
  // for silence, it would be reported as failed seconds before it is back.
  // So is a try that its departure cut off: on USB the kernel ends a command
  // in flight when the drive leaves with a host error, before it knows that
  // the device is gone. A tick between tries, so that the bound is time,
  // however fast the drive or the manager says it.
  int ticks = 0;
  while (!TestUnitReady()) {
    const DriveAnswer answer = LastDriveAnswer();
    if (!answer.ReportsRestart() && !answer.Away && !answer.CutOff) break;
    if (ticks >= kReadyLoopTicks) return DriveNotBack(window);
    WaitTicks(window, 1);
    ++ticks;
  }
  window.ProgressBar1->Position = kDriveReadyPosition;

  if (Inquiry(kInquiryAllocationLength)) {
    if (identity != nullptr) {
      const InquiryData data = InquiryDataInBuffer();
      identity->emplace();
      std::copy(data.begin(), data.end(), (*identity)->begin());
    }
    window.cbDrv->Items->Strings[driveIndex] = ListLine(InquiryDataInBuffer());
    window.cbDrv->ItemIndex = driveIndex;
    window.cbDrv->SetFocus();
    return true;
  }
  // A drive that answers INQUIRY with an error, or with fewer bytes than
  // asked, is back: it goes on with its line as it was. One that does not
  // answer at all is not known to be back, whatever status the failure had:
  // it gets three more tries, and is never reported as updated without an
  // answer.
  const bool answered = LastDriveAnswer().Answered;
  WaitTicks(window, 1);
  if (answered) return true;
  for (int retry = 0; retry < kInquiryRetries; ++retry) {
    if (Inquiry(kInquiryAllocationLength) || LastDriveAnswer().Answered) return true;
  }
  return DriveNotBack(window);
}

}  // namespace burnkit
