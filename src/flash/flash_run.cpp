#include "flash/flash_run.h"

#include <algorithm>
#include <optional>
#include <string>

#include "drives/buffer_records.h"
#include "drives/startup_results.h"
#include "flash/await_drive_return.h"
#include "flash/download_sequence.h"
#include "flash/programming_verdict.h"
#include "flash/reboot.h"
#include "flash/run_messages.h"
#include "flash/run_state.h"
#include "flash/target_checks.h"
#include "image/builtin_image.h"
#include "scsi/answer_coverage.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "winapi/shutdown_inhibitor.h"

namespace burnkit {
namespace {

// The window's bar and Timer1 as the download sequences see them.
class WindowHost final : public SequenceHost {
 public:
  explicit WindowHost(const RunWindow& window) : window_(window) {}
  void SetProgressRange(int min, int max) override {
    window_.ProgressBar1->Min = min;
    window_.ProgressBar1->Max = max;
  }
  void SetProgress(int position) override { window_.ProgressBar1->Position = position; }
  void WaitTicks(int n) override { burnkit::WaitTicks(window_, n); }

 private:
  const RunWindow& window_;
};

// Update, Exit and the close box go away for the whole run: nothing may start
// it again or end the program while a drive is being written.
void LockWindow(const RunWindow& window) {
  window.bbFlash->Enabled = false;
  window.btnExit->Enabled = false;
  window.Form->BorderIcons = window.Form->BorderIcons - vcl::biSystemMenu;
  window.Timer2->Enabled = true;
}

void ShowFailure(const RunWindow& window, const StepFailure& failure) {
  vcl::Application->MessageBox(failure.Message, nullptr, vcl::MB_OK);
  if (failure.Exit == RunExit::AbortRunAndClose) {
    AbortRunAndClose(window);
  } else {
    AbortRun(window);
  }
}

// A finish whose status never came back: the drive is waited for as after any
// programming, and the revision it comes back with says whether it did
// program. A drive that shows it did not gets the finish's own failure; one
// that cannot show it either way is not announced as updated.
bool ConfirmProgrammed(const RunWindow& window, const StartupResults& startup, std::uint8_t driveIndex,
                       const StepFailure& failure, const std::optional<InquiryBytes>& before) {
  std::optional<InquiryBytes> after;
  if (!AwaitDriveReturn(window, driveIndex, &after)) return false;
  switch (JudgeProgramming(startup.ImageRevision, before, after)) {
    case ProgrammingVerdict::Programmed:
      return true;
    case ProgrammingVerdict::NotProgrammed:
      ShowFailure(window, failure);
      return false;
    case ProgrammingVerdict::CannotTell:
      break;
  }
  vcl::Application->MessageBox(kDriveNotBack, nullptr, vcl::MB_OK);
  AbortRun(window);
  return false;
}

// One target: select it, check it, download, wait for it. False: the run
// ended on this target.
bool UpdateTarget(const RunWindow& window, StartupResults& startup, std::uint8_t driveIndex, Family family,
                  WindowHost& host) {
  // The line number is the drive's index: every drive has its line.
  window.cbDrv->ItemIndex = driveIndex;
  AddressDrive(driveIndex);

  if (!startup.BootModeDrive) {
    const RunOptions options{.OptionText = OptionTextOf(BuiltInImage())};
    if (!ApplySettingsPageSteps(window, options)) return false;
  }
  // A failed INQUIRY leaves the revision as it was. One answered short of
  // the revision's three bytes cannot be compared: older values would answer
  // for this drive, so the revision checks refuse it instead. The whole
  // answer is kept: after a finish whose status is lost, the change of
  // revision tells whether the drive programmed.
  std::optional<InquiryBytes> before;
  const bool whole = Inquiry(kInquiryAllocationLength);
  const AnswerCoverage revision = CoverageOf(kRevisionEnd);
  if (revision == AnswerCoverage::Covered) startup.DriveRevision = DriveRevisionOf(InquiryDataInBuffer());
  if (whole) {
    const InquiryData data = InquiryDataInBuffer();
    before.emplace();
    std::copy(data.begin(), data.end(), before->begin());
  }
  if (!startup.BootModeDrive && !CheckRevision(window, startup, revision != AnswerCoverage::NotCovered)) return false;

  SequenceContext context{BuiltInImage(), startup.DownloadParameters, startup.ImageMode, startup.BootModeDrive,
                          OptionByte(BuiltInImage(), 1), host};
  if (const SequenceOutcome failure = RunDownloadSequence(family, context)) {
    if (failure->StatusLost) return ConfirmProgrammed(window, startup, driveIndex, *failure, before);
    ShowFailure(window, *failure);
    return false;
  }
  return AwaitDriveReturn(window, driveIndex);
}

}  // namespace

void RunFlash(const RunWindow& window, StartupResults& startup) {
  if (FlashRunActive) return;
  FlashRunActive = true;
  // Sleep, shutdown and the idle action are held off from here to the run's
  // end, whichever way it ends: a machine going down in the middle of a flash
  // can leave a drive without firmware.
  winapi::ShutdownInhibitor inhibitor;
  LockWindow(window);

  TargetListType& targets = startup.TargetList;
  if (targets.Count == 0) {
    vcl::Application->MessageBox(kEmptyTargetList, nullptr, vcl::MB_OK);
    window.EndApplication();
    return;
  }

  // One model chooses the sequence for every target. Parameters that would
  // send anything but whole chunks of the image are refused before the first
  // command reaches a drive.
  const Family family = FamilyOf(startup.DriveModel, startup.BootModeDrive);
  const std::string problem = DownloadProblem(family, startup.DownloadParameters, startup.ImageMode, BuiltInImage());
  if (!problem.empty()) {
    vcl::Application->MessageBox(std::string(kImageDoesNotFitSequence) + "\n(" + problem + ")", nullptr, vcl::MB_OK);
    AbortRun(window);
    return;
  }

  WindowHost host(window);
  const std::uint8_t total = targets.Count;
  for (std::uint8_t done = 0; done < total; ++done) {
    const std::uint8_t driveIndex = targets.Entries[targets.Count - 1];
    --targets.Count;
    if (!UpdateTarget(window, startup, driveIndex, family, host)) return;
  }
  window.Timer2->Enabled = false;

  // Every drive is written: nothing holds the machine up any longer, also
  // not the restart that may follow.
  inhibitor.Release();
  if (vcl::Application->MessageBox(kCompletionQuestion, kCompletionCaption, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) !=
      vcl::IDYES) {
    window.EndApplication();
    return;
  }
  // The manager is released before its file is deleted.
  window.EndApplication();
  DeleteManagerAndReboot();
}

}  // namespace burnkit
