#include "flash/target_checks.h"

#include <algorithm>
#include <array>

#include "drives/buffer_records.h"
#include "drives/qualification.h"
#include "flash/run_messages.h"
#include "image/builtin_image.h"
#include "scsi/answer_coverage.h"
#include "scsi/commands.h"

namespace burnkit {
namespace {

// Byte 7 codes of drives that must not take a general update.
constexpr std::array<std::uint8_t, 9> kRefusedCodes = {'N', 'n', 'J', 'j', 'X', 'x', '-', 'P', 'p'};
// The refusal test reads the page up to its byte 7.
constexpr std::size_t kRefusalCodeEnd = 8;

bool ReadPage() { return ReadSettingsPage(kSettingsPageWriteLength, kSettingsPageNumber); }
void WritePage() { WriteSettingsPage(kSettingsPageWriteLength, kSettingsPageNumber); }

bool Refuse(const RunWindow& window, const char* message) {
  vcl::Application->MessageBox(message, kRunCaption, vcl::MB_ICONINFORMATION);
  AbortRun(window);
  return false;
}

}  // namespace

bool ApplySettingsPageSteps(const RunWindow& window, const RunOptions& options) {
  const ImageData& image = BuiltInImage();
  // Every write sends the page as it was just read, with one byte changed;
  // the writes' results decide nothing.
  const bool read = ReadPage();
  if (!options.OptionText.empty()) {
    if (read) {
      SettingsPageInBuffer()[7] = OptionByte(image, 0);
      WritePage();
    }
  } else {
    // A page answered short is still judged on its byte 7 when that came: a
    // short answer must never skip the refusal. When it did not come, the
    // drive cannot be checked and is not written. A read the drive failed by
    // its status skips the test, as it always has.
    ReadPage();
    switch (CoverageOf(kRefusalCodeEnd)) {
      case AnswerCoverage::Covered: {
        const std::uint8_t code = SettingsPageInBuffer()[7];
        if (std::find(kRefusedCodes.begin(), kRefusedCodes.end(), code) != kRefusedCodes.end())
          return Refuse(window, kRefusedByteSeven);
        break;
      }
      case AnswerCoverage::NotCovered:
        return Refuse(window, kAnswerIncomplete);
      case AnswerCoverage::Failed:
        break;
    }
  }
  const std::uint8_t byteSix = OptionByte(image, 2);
  if (ReadPage() && byteSix != 0 && SettingsPageInBuffer()[6] != byteSix) {
    SettingsPageInBuffer()[6] = byteSix;
    WritePage();
  }
  return true;
}

bool CheckRevision(const RunWindow& window, const StartupResults& startup, bool revisionCame) {
  const ImageRevisionType& image = startup.ImageRevision;
  const RevisionCode& drive = startup.DriveRevision;
  // Both letters come from start-up: the answer is the same for every target.
  if (image.FamilyLetter != startup.SelectedFamily) return Refuse(window, kWrongFamily);
  if (!revisionCame) return Refuse(window, kAnswerIncomplete);
  if (image.SecondLetter != drive.SecondLetter) return true;
  const char* question = nullptr;
  if (image.Number < drive.Number) question = kOlderQuestion;
  if (image.Number == drive.Number) question = kSameQuestion;
  if (question == nullptr) return true;
  if (vcl::Application->MessageBox(question, kRunCaption, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) == vcl::IDNO) {
    AbortRun(window);
    return false;
  }
  return true;
}

}  // namespace burnkit
