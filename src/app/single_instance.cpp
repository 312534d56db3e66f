#include "app/single_instance.h"

#include <cstdio>

#include "vcl/toolkit.h"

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

StartLock::~StartLock() {
  if (handle_ != nullptr) winapi::CloseHandle(handle_);
}

StartLock::Taken StartLock::Take() {
  if (handle_ != nullptr) winapi::CloseHandle(handle_);
  handle_ = winapi::CreateMutexA(nullptr, winapi::FALSE, kStartLockName);
  if (handle_ == nullptr) return Taken::Impossible;
  return winapi::GetLastError() == winapi::ERROR_ALREADY_EXISTS ? Taken::ByAnother : Taken::Held;
}

StartDecision TakeTheStart(vcl::Toolkit& toolkit, StartLock& lock) {
  const auto deadline = std::chrono::steady_clock::now() + kHandOverBudget;
  const winapi::ScopedWindowRequestLimit limit(deadline);
  // A running copy is found before this copy has a title of its own, so it
  // never finds itself.
  if (HandOverToRunningCopy()) return StartDecision::GiveWay;
  // Two copies started at the same moment can both pass the look-up above;
  // the lock lets only one of them go on.
  StartLock::Taken taken = lock.Take();
  for (int poll = 0; poll < kHandOverPolls && taken == StartLock::Taken::ByAnother; ++poll) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    toolkit.Sleep(kHandOverPollIntervalMs);
    if (HandOverToRunningCopy()) return StartDecision::GiveWay;
    // The window before the lock: the lock is free only once its holder has
    // ended, and a window found means a copy that runs.
    taken = lock.Take();
  }
  switch (taken) {
    case StartLock::Taken::Held: return StartDecision::Run;
    case StartLock::Taken::Impossible: return StartDecision::Unguarded;
    case StartLock::Taken::ByAnother: break;
  }
  // Still held and still no window: the holder is a capture of the drives
  // (burnkit --capture has no window and holds the lock while it reads, for
  // minutes when a drive does not answer), or a copy that starts too slowly
  // to tell, or hangs. It has not ended, since it holds the lock; this copy
  // gives way, and says so: with nothing brought forward, a start that ended
  // without a word would look like a program that does not start.
  std::fprintf(stderr,
               "burnkit: not started: another copy holds the start lock and did not answer within %lld s "
               "(burnkit --capture reading the drives, or a copy that is busy or still starting); start it "
               "again once that has ended\n",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kHandOverBudget).count()));
  return StartDecision::GiveWay;
}

}  // namespace burnkit
