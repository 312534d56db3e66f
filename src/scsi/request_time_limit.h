// How long ExecuteRequest waits for a manager to complete a command before it
// aborts it, how it waits, and what happens once it has given up.
//
// The managers end every command on their own: the SG manager with the
// kernel's time-out for the command (30 s for an inquiry up to 10 minutes for
// programming the flash), the simulator at once or after a short delay. The
// program's limit for each command is the SG manager's plus a margin, so that
// a working manager always answers first and the limit only keeps a broken
// manager from holding the window for ever.
//
// Once the program has given up on a request, it no longer trusts the
// manager: a manager that ignored the time limit could still complete that
// request late and write its status into the next one. Every later command
// then fails at once with SS_NO_DEVICE without reaching the manager, and the
// run that sent it ends. So the post-download inquiry retries that follow a
// timed-out inquiry cost nothing, and the window is frozen at most once.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/command_table.h"

namespace burnkit {

// The waiting limit for the command in the block, by its operation: the
// kernel's time-out for it in the SG manager, from the same command table,
// plus a margin.
inline std::chrono::steady_clock::duration RequestTimeLimit(const std::uint8_t* cdb) {
  constexpr std::chrono::seconds kMargin{15};
  return scsicmd::CommandTimeout(cdb) + kMargin;
}

// After an abort request, how long the manager gets to report the abort.
inline constexpr std::chrono::steady_clock::duration kAbortGrace = std::chrono::seconds(2);

// Every command asks its manager to signal an event when it ends
// (SRB_EVENT_NOTIFY), and the wait sleeps on that event: no spinning, no
// polling, woken at once. A manager that does not signal is found out at its
// first command that stays pending: its status turns final with the event
// still unsignalled kNotifyGrace after the wake that saw it. From then on its
// commands go without the request and are polled for: the wait spins
// kWaitSpin (a completing manager answers within microseconds), then sleeps,
// each sleep twice the last up to the longest. Nothing in the adapter inquiry
// tells whether a manager signals, so the program goes by what it does.
inline constexpr std::chrono::milliseconds kNotifyGrace{20};
inline constexpr std::chrono::microseconds kWaitSpin{50};
inline constexpr std::chrono::microseconds kWaitFirstSleep{20};
inline constexpr std::chrono::microseconds kWaitLongestSleep{2000};
// How often a pending command lets the window serve the desktop
// (WhileCommandPending): often enough that repaints and a moved window follow
// at once to the eye and the window manager's ping is answered long before it
// gives up (GNOME and KDE wait about 5 s), seldom enough to cost next to
// nothing. Commands that end sooner never serve it.
inline constexpr std::chrono::milliseconds kServeDesktopEvery{10};
// The longest a serve may put off the next (WhileCommandPending returns the
// time it can do without one): the window manager's ping must still be
// answered well within its patience, and a stray answer cannot stop serving.
inline constexpr std::chrono::milliseconds kServeDesktopLongest{500};

// Tests shorten every command's limit and the grace to see them act.
void SetRequestTimeLimit(std::chrono::steady_clock::duration limit,
                         std::chrono::steady_clock::duration abortGrace = kAbortGrace);
// Back to the limits by command.
void ResetRequestTimeLimits();

// What the program has learnt of the loaded manager's notification.
enum class CompletionNotice { Unknown, Given, NotGiven };
CompletionNotice ManagerCompletionNotice();
// Unknown again: for a manager loaded anew, and for tests.
void ForgetManagerCompletionNotice();

// Whether the program has given up on a request of the loaded manager.
bool ManagerAbandoned();
// Trusts the manager again: for a manager loaded anew, and for tests.
void ForgetAbandonedManager();

}  // namespace burnkit
