// The start-up qualification as the window runs it: it fills the drive list,
// picks the selected drive, asks for administrator rights and builds the
// target list, sending the commands and showing the outcome. Every decision
// it takes is one of drives/qualification.h.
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

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A drive that does not answer INQUIRY still gets its line, so that every
// line number stays the index of the drive it shows: the list's selection
// addresses the drives, here, in the list's change handler and in the run.
std::string SilentDriveLine(std::uint32_t address) {
  return "(no answer) adapter " + std::to_string(address >> 8 & 0xFF) + ", target " +
         std::to_string(address & 0xFF);
}

}  // namespace

void TForm1::QualifyDrives() {
  const ImageData& image = BuiltInImage();

  // The revision box shows the image's revision in upper case; RevisionText
  // keeps what the box shows. The comparisons use ImageRevision, whose
  // letters are upper-cased either way.
  Caption = kWindowCaption;
  const std::string revision = DescriptorRevisionText(image);
  eUpdate->Text = revision;
  RevisionText = UpperCase(eUpdate->Text());
  eUpdate->Text = RevisionText;
  ImageRevision = ImageRevisionOf(revision);
  if (!eUpdate->Text().empty()) bbFlash->Enabled = true;

  // A damaged image is refused before any drive is addressed: no command may
  // ever copy from outside the image's regions.
  std::string problem;
  if (!ValidateBuiltInImage(problem)) {
    vcl::Application->MessageBox(problem, nullptr, vcl::MB_OK);
    EndApplication();
    return;
  }

  DiscoverDrives();
  if (DriveTable.Count == 0) {
    cbDrv->Visible = false;
    pCtrl->Visible = false;
    vcl::Application->MessageBox(kNoDeviceMessage, kBurnkitCaption, vcl::MB_OK | vcl::MB_ICONINFORMATION);
    return;
  }

  // The list, and the drives that sit in their loader. The marker is read only
  // from INQUIRY data the drive has just given.
  std::uint8_t selected = kNoDriveSelected;
  std::array<bool, kMaxDrives> inLoader{};
  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    DriveTable.Current = i;
    if (!Inquiry(kInquiryAllocationLength)) {
      cbDrv->Items->Add(SilentDriveLine(DriveTable.Address[i]));
      continue;
    }
    cbDrv->Items->Add(ListLine(InquiryDataInBuffer()));
    if (IsBootModeDrive(InquiryDataInBuffer(), ImageRevision.FamilyLetter)) {
      inLoader[i] = true;
      BootModeDrive = true;
      selected = i;
    }
  }

  // The drive shown as selected: the last one that answers the maker's
  // commands, else the last one in its loader.
  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    DriveTable.Current = i;
    if (ReadDriveInfo()) selected = i;
  }

  if (selected == kNoDriveSelected) {
    DriveTable.Current = 0;
    cbDrv->ItemIndex = 0;
    pCtrl->Visible = false;
    Panel1->Caption = kNoCompatibleDevice;
    return;
  }

  cbDrv->ItemIndex = selected;
  DriveTable.Current = static_cast<std::uint8_t>(cbDrv->ItemIndex() & 0xFF);
  pCtrl->Visible = true;
  if (vcl::Application->MessageBox(kAdministratorQuestion, kBurnkitCaption, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) ==
      vcl::IDNO) {
    EndApplication();
    return;
  }

  if (BootModeDrive) {
    // A flash size the drive did not report is no flash size: a failed read
    // refuses the image as a wrong size does.
    if (!ReadFlashSize() || !BootFlashSizeFits(FlashSizeRecordInBuffer())) {
      vcl::Application->MessageBox(kIncompatibleFlash, nullptr, vcl::MB_OK);
      EndApplication();
      return;
    }
    DetectImageMode();
    DownloadParameters = BootPathParameters(image);
    // Only the drives in their loader take the image this way: the boot
    // sequence skips every check a drive of another family would need.
    for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
      DriveTable.Current = i;
      if (inLoader[i]) TargetList.Append(i);
    }
    DriveTable.Current = DriveTable.Count;
    return;
  }

  if (!ReadIdentification()) {
    vcl::Application->MessageBox(kNoVendorCommands, nullptr, vcl::MB_OK);
    return;
  }
  SelectedFamily = FamilyLetter(IdentificationRecordInBuffer());
  DownloadParameters = NormalPathParameters(image);
  DetectImageMode();

  for (std::uint8_t i = 0; i < DriveTable.Count; ++i) {
    DriveTable.Current = i;
    if (!ReadIdentification()) continue;
    const char family = FamilyLetter(IdentificationRecordInBuffer());
    if (Inquiry(kInquiryAllocationLength)) DriveRevision.SecondLetter = DriveRevisionOf(InquiryDataInBuffer()).SecondLetter;
    if (family != ImageRevision.FamilyLetter) continue;
    if (!ReadDriveInfo()) {
      vcl::Application->MessageBox(kNoVendorCommands, nullptr, vcl::MB_OK);
      return;
    }
    const DriveInfoRecord info = DriveInfoRecordInBuffer();
    DriveModel = ModelName(info);
    const std::uint32_t versionBlock = VersionBlockOffset(info);
    const std::uint16_t pageLength = SettingsPageLength(info);
    // The drive names its page's length, and the read asks for all of it.
    // What counts is what the drive gave: a page longer than 128 bytes that
    // comes shorter than its length is still whole for the decision as long
    // as the 128 bytes that hold the triple, and go back in a write-back,
    // are the drive's own. Fewer, and nothing of the buffer is judged.
    ReadSettingsPage(pageLength, kSettingsPageNumber);
    const std::uint32_t pageBytesGiven = LastRequestStatus() == SS_COMP ? LastTransferLength() : 0;

    if (ImageMode == kRawImageMode && InModelTable(DriveModel)) {
      TargetList.Append(i);
      return;
    }
    const VersionDecision decision = DecideVersion(VersionInputs{
        .ImageMode = ImageMode,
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
        TargetList.Append(i);
        break;
      case VersionOutcome::Qualifies:
        TargetList.Append(i);
        break;
      case VersionOutcome::DoesNotQualify:
      case VersionOutcome::NoVersionBytes:
        break;
    }
  }
  DriveTable.Current = DriveTable.Count;
}

}  // namespace burnkit
