#include "flash/await_drive_return.h"

#include "drives/buffer_records.h"
#include "flash/run_messages.h"
#include "scsi/commands.h"
#include "scsi/request.h"

namespace burnkit {
namespace {

constexpr std::uint8_t kUnitAttention = 0x06;

bool DriveNotBack(const RunWindow& window) {
  vcl::Application->MessageBox(kDriveNotBack, nullptr, vcl::MB_OK);
  AbortRun(window);
  return false;
}

}  // namespace

bool AwaitDriveReturn(const RunWindow& window, std::uint8_t driveIndex) {
  WaitTicks(window, 10);
  window.ProgressBar1->Position = 48;

  // The drive reports its restart as unit attention; the whole sense byte is
  // compared, so a flag bit set beside the key ends the loop too. A drive
  // that reports nothing else for this long has not come back.
  int tries = 0;
  while (!TestUnitReady() && SenseData[2] == kUnitAttention) {
    if (++tries >= kReadyLoopTries) return DriveNotBack(window);
  }
  window.ProgressBar1->Position = 60;

  if (Inquiry(kInquiryAllocationLength)) {
    window.cbDrv->Items->Strings[driveIndex] = ListLine(InquiryDataInBuffer());
    window.cbDrv->ItemIndex = driveIndex;
    window.cbDrv->SetFocus();
    return true;
  }
  // A drive that does not answer INQUIRY after programming is not known to
  // be back, whatever status the failure had: it gets a tick and three more
  // tries, and is never reported as updated without an answer.
  WaitTicks(window, 1);
  for (int retry = 0; retry < kInquiryRetries; ++retry) {
    if (Inquiry(kInquiryAllocationLength)) return true;  // its line keeps the old text
  }
  return DriveNotBack(window);
}

}  // namespace burnkit
