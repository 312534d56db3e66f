// Only one copy of the program runs: a second start hands the foreground to
// the copy that runs already and ends.
#pragma once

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
// How long a copy that lost the race for the lock looks for the winner's
// window: kHandOverPolls looks, kHandOverPollIntervalMs apart (3 s in all).
inline constexpr int kHandOverPolls = 30;
inline constexpr unsigned kHandOverPollIntervalMs = 100;

// Looks for a running copy's window by the application title; if there is one,
// restores it when it is minimised, brings its last active pop-up (its window
// or the message box it shows) to the foreground and returns true.
bool HandOverToRunningCopy();

// Another copy holds the start lock: it is starting at this very moment, or
// running. Waits a bounded time for its window to appear and hands over the
// foreground when it does. Either way this copy then ends.
void HandOverToStartingCopy(vcl::Toolkit& toolkit);

}  // namespace burnkit
