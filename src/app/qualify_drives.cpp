// The start-up qualification as the window runs it: it fills the drive list,
// picks the selected drive, asks for administrator rights and builds the
// target list, sending the commands and showing the outcome. Every decision
// it takes is one of drives/qualification.h; what it decides goes into the
// process's start-up result (Startup), which the run is handed on Update.
//
// It reads as the steps a person would name: the revision box, the list and
// boot scan, the answer scan, no compatible drive, the confirmation, then the
// boot path or the normal path with its qualification loop. Each step says
// which drive it leaves DriveTable.Current on; the drive list's selection and
// the run address the drives anew, so only the commands of the next step
// depend on it.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "app/end_application.h"
#include "app/form1.h"
#include "app/process_texts.h"
#include "drives/buffer_records.h"
#include "drives/discovery.h"
#include "drives/qualification.h"
#include "drives/startup_results.h"
#include "image/builtin_image.h"
#include "scsi/answer_coverage.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"

namespace burnkit {
namespace {

constexpr char kWindowCaption[] = " BurnkitXR v4.7";
constexpr char kNoDeviceMessage[] = "You don't have administrator right to process.\n or No device is recognized!";
constexpr char kNoCompatibleDevice[] = "No compatible device is detected!";
constexpr char kAdministratorQuestion[] =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
constexpr char kIncompatibleFlash[] = "The FW is incompatible, please contact your vendor!";
constexpr char kNoVendorCommands[] = "NOT support ZOV vendor-unique command!";
constexpr char kBurnkitCaption[] = "Burnkit";
constexpr std::uint8_t kNoDriveSelected = 255;

// What the two scans find: the drive to show as selected, and the drives that
// sit in their loader.
struct DriveScan {
  std::uint8_t Selected = kNoDriveSelected;
  std::array<bool, kMaxDrives> InLoader{};
};

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A drive that does not answer INQUIRY still gets its line, so that every
// line number stays the index of the drive it shows: the list's selection
// addresses the drives, here, in the list's change handler and in the run.
// The line says why the drive cannot be used: it did not answer, or it
// answered GOOD with too few bytes to hold any of its text (or, where the
// manager does not report the count, with bytes that differed between two
// reads that early).
std::string SilentDriveLine(std::uint32_t address) {
  const char* why = LastRequestStatus() == SS_COMP ? "(incomplete answer)" : "(no answer)";
  return std::string(why) + " adapter " + std::to_string(address >> 8 & 0xFF) + ", target " +
         std::to_string(address & 0xFF);
}

// The revision box and the image check, before any drive is known: sends no
// command, and DriveTable.Current stays 0. False: the image is damaged, the
// message shown and the application ended.
bool ShowRevisionAndCheckImage(TForm1& form, const ImageData& image, StartupResults& results) {
  // The revision box shows the image's revision in upper case; RevisionText
  // keeps what the box shows. The comparisons use ImageRevision, whose
  // letters are upper-cased either way.
  form.Caption = kWindowCaption;
  const std::string revision = DescriptorRevisionText(image);
  form.eUpdate->Text = revision;
  RevisionText = UpperCase(form.eUpdate->Text());
  form.eUpdate->Text = RevisionText;
  results.ImageRevision = ImageRevisionOf(revision);
  if (!form.eUpdate->Text().empty()) form.bbFlash->Enabled = true;

  // A damaged image is refused before any drive is addressed: no command may
  // ever copy from outside the image's regions.
  std::string problem;
  if (!ValidateBuiltInImage(problem)) {
    vcl::Application->MessageBox(problem, nullptr, vcl::MB_OK);
    EndApplication();
    return false;
  }
  return true;
}

// No drive at all: the window stays without list and buttons. Sends no
// command; DriveTable.Current stays 0, which names no drive.
void ShowNoDevice(TForm1& form) {
  form.cbDrv->Visible = false;
  form.pCtrl->Visible = false;
  vcl::Application->MessageBox(kNoDeviceMessage, kBurnkitCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION);
}

// The INQUIRY data the drive has just given, with zeros for the bytes it did
// not give: behind a short answer the buffer still holds an earlier answer,
// perhaps another drive's, whose marker or text must not pass for this one's.
std::array<std::uint8_t, kInquiryDataSize> InquiryDataAsGiven() {
  std::array<std::uint8_t, kInquiryDataSize> inquiry{};
  const std::size_t given = std::min<std::size_t>(BytesGiven(), inquiry.size());
  std::copy_n(TransferBuffer, given, inquiry.begin());
  return inquiry;
}

// List and boot scan: a line for every drive, and the drives in their loader,
// the last of them selected. A drive that answers INQUIRY short is judged on
// what came: its line shows those characters, and it is in its loader when
// the marker's four bytes came (a loader may answer with fewer than the 36
// bytes, and the boot path is the only way back for a drive stuck there).
// Leaves DriveTable.Current on the last drive.
void ListAndBootScan(TForm1& form, StartupResults& results, DriveScan& scan) {
  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    AddressDrive(i);
    Inquiry(kInquiryAllocationLength);
    if (BytesGiven() <= kListLineStart) {
      form.cbDrv->Items->Add(SilentDriveLine(DriveTable.Address[i]));
      continue;
    }
    const auto inquiry = InquiryDataAsGiven();
    form.cbDrv->Items->Add(ListLine(inquiry));
    if (IsBootModeDrive(inquiry, results.ImageRevision.FamilyLetter)) {
      scan.InLoader[i] = true;
      results.BootModeDrive = true;
      scan.Selected = i;
    }
  }
}

// Answer scan: the drive shown as selected is the last one that answers the
// maker's commands, else the last one in its loader. Nothing of the record is
// read here, so an answer with fewer bytes than asked is an answer. Leaves
// DriveTable.Current on the last drive.
void AnswerScan(DriveScan& scan) {
  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    AddressDrive(i);
    ReadDriveInfo();
    if (CoverageOf(0) == AnswerCoverage::Covered) scan.Selected = i;
  }
}

// No compatible drive: the first line shown, no buttons. Leaves
// DriveTable.Current on drive 0.
void ShowNoCompatibleDrive(TForm1& form) {
  AddressDrive(0);
  form.cbDrv->ItemIndex = 0;
  form.pCtrl->Visible = false;
  form.Panel1->Caption = kNoCompatibleDevice;
}

// Confirmation: the selected drive's line is shown and addressed, and the
// user confirms the administrator rights. Leaves DriveTable.Current on the
// drive the list shows as selected. False: answered No, the application ended.
bool ConfirmSelection(TForm1& form, std::uint8_t selected) {
  form.cbDrv->ItemIndex = selected;
  AddressSelectedDrive(*form.cbDrv);
  form.pCtrl->Visible = true;
  if (vcl::Application->MessageBox(kAdministratorQuestion, kBurnkitCaption, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) ==
      vcl::IDNO) {
    EndApplication();
    return false;
  }
  return true;
}

// Boot path: the selected drive's flash size decides for the drives in their
// loader. Leaves DriveTable.Current past the last drive when they became the
// targets, on the selected drive when its flash was refused.
void TakeBootPath(const ImageData& image, const DriveScan& scan, StartupResults& results) {
  // A flash size the drive did not report is no flash size: a failed read
  // refuses the image as a wrong size does. The size fills the whole record,
  // so an answer short of it reported none.
  if (!ReadFlashSize() || !BootFlashSizeFits(FlashSizeRecordInBuffer())) {
    vcl::Application->MessageBox(kIncompatibleFlash, nullptr, vcl::MB_OK);
    EndApplication();
    return;
  }
  DetectImageMode(results);
  results.DownloadParameters = BootPathParameters(image);
  // Only the drives in their loader take the image this way: the boot
  // sequence skips every check a drive of another family would need.
  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    if (scan.InLoader[i]) results.TargetList.Append(i);
  }
  AddressDrive(DriveTable.Count);
}

// Normal path: the selected drive's family is the one the run compares with.
// DriveTable.Current stays on the selected drive. False: the drive does not
// answer the maker's commands; the message has been shown.
bool TakeNormalPath(const ImageData& image, StartupResults& results) {
  // Judged on the family letter, whether or not the rest of the record came.
  ReadIdentification();
  if (CoverageOf(kFamilyLetterEnd) != AnswerCoverage::Covered) {
    vcl::Application->MessageBox(kNoVendorCommands, nullptr, vcl::MB_OK);
    return false;
  }
  results.SelectedFamily = FamilyLetter(IdentificationRecordInBuffer());
  results.DownloadParameters = NormalPathParameters(image);
  DetectImageMode(results);
  return true;
}

// The version decision for the drive at index i, from the page it has just
// given; a drive whose triple is rewritten gets its page back first.
void JudgeVersion(const ImageData& image, std::uint32_t versionBlock, std::uint32_t pageBytesGiven, std::uint8_t i,
                  StartupResults& results) {
  const VersionDecision decision = DecideVersion(VersionInputs{
      .ImageMode = results.ImageMode,
      .DriveTriple = DriveTripleOf(pageBytesGiven, SettingsPageInBuffer()),
      .RawTriple = RawTripleAt(image, versionBlock),
      .ContainerTriple = ContainerTriple(image),
  });
  switch (decision.Outcome) {
    case VersionOutcome::QualifiesWriteBack:
      // The page still stands in the buffer as the drive gave it; only its
      // triple changes. The write's result decides nothing.
      StoreTriple(SettingsPageInBuffer(), decision.WriteBack);
      WriteSettingsPage(kSettingsPageWriteLength, kSettingsPageNumber);
      results.TargetList.Append(i);
      break;
    case VersionOutcome::Qualifies:
      results.TargetList.Append(i);
      break;
    case VersionOutcome::DoesNotQualify:
    case VersionOutcome::NoVersionBytes:
      break;
  }
}

enum class LoopGoes { On, Ends };

// One drive of the qualification loop, the drive at index i, already
// addressed. Ends: the loop is over (a drive of the model table qualified,
// or the drive's information could not be read, its message shown).
//
// Each record is judged on the bytes that came when they hold the fields read
// of it, as a whole answer would be; a record without them counts as not
// answered.
LoopGoes QualifyDrive(const ImageData& image, std::uint8_t i, StartupResults& results) {
  ReadIdentification();
  if (CoverageOf(kFamilyLetterEnd) != AnswerCoverage::Covered) return LoopGoes::On;
  const char family = FamilyLetter(IdentificationRecordInBuffer());
  Inquiry(kInquiryAllocationLength);
  if (CoverageOf(kRevisionLetterEnd) == AnswerCoverage::Covered)
    results.DriveRevision.SecondLetter = DriveRevisionOf(InquiryDataInBuffer()).SecondLetter;
  if (family != results.ImageRevision.FamilyLetter) return LoopGoes::On;
  ReadDriveInfo();
  if (CoverageOf(kDriveInfoFieldsEnd) != AnswerCoverage::Covered) {
    vcl::Application->MessageBox(kNoVendorCommands, nullptr, vcl::MB_OK);
    return LoopGoes::Ends;
  }
  const DriveInfoRecord info = DriveInfoRecordInBuffer();
  results.DriveModel = ModelName(info);
  const std::uint32_t versionBlock = VersionBlockOffset(info);
  const std::uint16_t pageLength = SettingsPageLength(info);
  // The drive names its page's length, and the read asks for all of it.
  // What counts is what the drive gave: a page longer than 128 bytes that
  // comes shorter than its length is still whole for the decision as long
  // as the 128 bytes that hold the triple, and go back in a write-back,
  // are the drive's own. Fewer, and nothing of the buffer is judged.
  ReadSettingsPage(pageLength, kSettingsPageNumber);
  const std::uint32_t pageBytesGiven = BytesGiven();

  if (results.ImageMode == kRawImageMode && InModelTable(results.DriveModel)) {
    results.TargetList.Append(i);
    return LoopGoes::Ends;
  }
  JudgeVersion(image, versionBlock, pageBytesGiven, i, results);
  return LoopGoes::On;
}

// Qualification loop: every drive of the image's family is judged in turn.
// Leaves DriveTable.Current past the last drive when the loop ran to its end,
// on the drive where it ended otherwise.
void QualificationLoop(const ImageData& image, StartupResults& results) {
  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    AddressDrive(i);
    if (QualifyDrive(image, i, results) == LoopGoes::Ends) return;
  }
  AddressDrive(DriveTable.Count);
}

}  // namespace

void TForm1::QualifyDrives() {
  const ImageData& image = BuiltInImage();
  StartupResults& results = Startup;
  if (!ShowRevisionAndCheckImage(*this, image, results)) return;

  DiscoverDrives();
  if (DriveTable.Count == 0) {
    ShowNoDevice(*this);
    return;
  }
  DriveScan scan;
  ListAndBootScan(*this, results, scan);
  AnswerScan(scan);
  if (scan.Selected == kNoDriveSelected) {
    ShowNoCompatibleDrive(*this);
    return;
  }
  if (!ConfirmSelection(*this, scan.Selected)) return;

  if (results.BootModeDrive) {
    TakeBootPath(image, scan, results);
  } else if (TakeNormalPath(image, results)) {
    QualificationLoop(image, results);
  }
}

}  // namespace burnkit
