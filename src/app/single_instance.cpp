#include "app/single_instance.h"

#include "vcl/toolkit.h"
#include "winapi/winapi.h"

namespace burnkit {

bool HandOverToRunningCopy() {
  using namespace winapi;
  const HWND found = FindWindowA(nullptr, kApplicationTitle);
  if (found == nullptr) return false;
  // The pop-up active last: the running copy's main window, or the message
  // box it shows, or the found window itself.
  const HWND popup = GetLastActivePopup(found);
  if (IsIconic(found)) ShowWindow(found, SW_RESTORE);
  SetForegroundWindow(popup != nullptr ? popup : found);
  return true;
}

void HandOverToStartingCopy(vcl::Toolkit& toolkit) {
  for (int poll = 0; poll < kHandOverPolls; ++poll) {
    if (HandOverToRunningCopy()) return;
    toolkit.Sleep(kHandOverPollIntervalMs);
  }
}

}  // namespace burnkit
