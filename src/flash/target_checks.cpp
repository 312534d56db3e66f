#include "flash/target_checks.h"

#include <algorithm>
#include <array>

#include "drives/buffer_records.h"
#include "drives/qualification.h"
#include "drives/startup_results.h"
#include "flash/run_messages.h"
#include "flash/run_state.h"
#include "image/builtin_image.h"
#include "scsi/commands.h"

namespace burnkit {
namespace {

// Byte 7 codes of drives that must not take a general update.
constexpr std::array<std::uint8_t, 9> kRefusedCodes = {'N', 'n', 'J', 'j', 'X', 'x', '-', 'P', 'p'};

bool ReadPage() { return ReadSettingsPage(kSettingsPageWriteLength, kSettingsPageNumber); }
void WritePage() { WriteSettingsPage(kSettingsPageWriteLength, kSettingsPageNumber); }

bool Refuse(const RunWindow& window, const char* message) {
  vcl::Application->MessageBox(message, kRunCaption, vcl::MB_ICONINFORMATION);
  AbortRun(window);
  return false;
}

}  // namespace

bool ApplySettingsPageSteps(const RunWindow& window) {
  const ImageData& image = BuiltInImage();
  // Every write sends the page as it was just read, with one byte changed;
  // the writes' results decide nothing.
  const bool read = ReadPage();
  if (!OptionText.empty()) {
    if (read) {
      SettingsPageInBuffer()[7] = OptionByte(image, 0);
      WritePage();
    }
  } else if (ReadPage()) {
    const std::uint8_t code = SettingsPageInBuffer()[7];
    if (std::find(kRefusedCodes.begin(), kRefusedCodes.end(), code) != kRefusedCodes.end())
      return Refuse(window, kRefusedByteSeven);
  }
  const std::uint8_t byteSix = OptionByte(image, 2);
  if (ReadPage() && byteSix != 0 && SettingsPageInBuffer()[6] != byteSix) {
    SettingsPageInBuffer()[6] = byteSix;
    WritePage();
  }
  return true;
}

bool CheckRevision(const RunWindow& window) {
  // Both letters come from start-up: the answer is the same for every target.
  if (ImageRevision.FamilyLetter != SelectedFamily) return Refuse(window, kWrongFamily);
  if (ImageRevision.SecondLetter != DriveRevision.SecondLetter) return true;
  const char* question = nullptr;
  if (ImageRevision.Number < DriveRevision.Number) question = kOlderQuestion;
  if (ImageRevision.Number == DriveRevision.Number) question = kSameQuestion;
  if (question == nullptr) return true;
  if (vcl::Application->MessageBox(question, kRunCaption, vcl::MB_YESNO | vcl::MB_ICONINFORMATION) == vcl::IDNO) {
    AbortRun(window);
    return false;
  }
  return true;
}

}  // namespace burnkit
