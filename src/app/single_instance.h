// Only one copy of the program runs: a second start hands the foreground to
// the copy that runs already and ends.
#pragma once

#include <chrono>

#include "winapi/winapi.h"

namespace vcl {
class Toolkit;
}

namespace burnkit {

// The application title: the caption of the application's own window and the
// key by which a later start finds this copy.
inline constexpr char kApplicationTitle[] = "ZOV Rembrick";
// The lock that two copies started at the same moment both try to create; the
// name is derived from the title (folded to lower case, blanks as '_').
inline constexpr char kStartLockName[] = "zov_rembrick.single_instance";
// How a copy that lost the race for the lock waits for the winner: it looks
// for the winner's window and tries the lock again every
// kHandOverPollIntervalMs, kHandOverPolls times after the first look...
inline constexpr int kHandOverPolls = 30;
inline constexpr unsigned kHandOverPollIntervalMs = 100;
// ...and never longer than this in all, however slowly the winner answers: a
// winner busy with a drive (not handling messages) makes each request to it
// wait for its time-out, which must not add up.
inline constexpr std::chrono::milliseconds kHandOverBudget{3000};

// Looks for a running copy's window by the application title; if there is one,
// restores it when it is minimised, brings its last active pop-up (its window
// or the message box it shows) to the foreground and returns true.
bool HandOverToRunningCopy();

// The start lock, held from the single-instance check for as long as this
// copy runs; the system drops it when the process ends, however it ends.
class StartLock {
 public:
  StartLock() = default;
  ~StartLock();
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;

  enum class Taken {
    Held,       // this copy holds it now
    ByAnother,  // another copy holds it
    Impossible  // no lock can be made (no private place for it, say)
  };
  // Tries to take the lock, giving back first any handle to another copy's
  // lock (as long as a handle to it is open, that lock goes on existing).
  Taken Take();

 private:
  winapi::HANDLE handle_ = nullptr;
};

enum class StartDecision {
  Run,       // no other copy's window was found and this copy holds the start lock
  GiveWay,   // it handed the foreground to a running copy, or gave way to one
             // that holds the lock
  Unguarded  // the start lock cannot be made
};

// The single-instance check: whether this copy is the one to run.
//
// A copy that cannot make the start lock does not run. The title check alone
// would let two copies started together both reach the drives, and a lock
// that cannot be made means that its place is not private to this user
// (another user made /tmp/burnkit-<uid> first, say), so the title could not
// be trusted either. The system calls say why on standard error.
//
// A copy that finds the lock held looks for the holder's window every
// kHandOverPollIntervalMs and hands over when it appears. Should the holder
// let go of the lock without a window to hand over to (it ended or died
// before it had a title, or after it dropped it), this copy takes the lock and
// runs in its place rather than end with nothing on the screen. The whole
// check ends within kHandOverBudget (and one poll interval), however slowly
// the other copy answers. A copy that gives way to a holder it never found
// (a capture of the drives has no window) says so in one line on standard
// error.
StartDecision TakeTheStart(vcl::Toolkit& toolkit, StartLock& lock);

}  // namespace burnkit
