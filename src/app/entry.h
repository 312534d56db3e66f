// The program's entry, on whichever toolkit shows it: the Qt toolkit or the
// terminal toolkit in the real program, the headless one in tests.
#pragma once

#include <memory>

namespace vcl {
class Toolkit;
}

namespace burnkit {

// This copy's right to run: the start lock, held for as long as it lives.
class StartClaim {
 public:
  virtual ~StartClaim() = default;
};

// The exit code of a copy that cannot make its start lock: it does not run
// unguarded (the system calls have said why on standard error).
inline constexpr int kNoStartLock = 1;

struct StartOutcome {
  // Held while the program runs; null when this copy must end at once.
  std::unique_ptr<StartClaim> claim;
  // The exit code when it ends at once: 0 after handing the foreground to a
  // running copy, kNoStartLock when no start lock can be made.
  int exitCode = 0;
};

// The single-instance check. When another copy runs (or is starting at this
// very moment), hands it the foreground: this copy then ends with 0. When the
// start lock cannot be made, this copy ends with kNoStartLock. Otherwise the
// claim comes back, to be held while the program runs. The toolkit only lets
// time pass between two looks for a starting copy.
StartOutcome ClaimStart(vcl::Toolkit& toolkit);
// The same before any toolkit exists, pausing on the wall clock: the real
// program asks before it opens a display, so that a second start ends with 0
// even where no display can be opened.
StartOutcome ClaimStart();

// Creates the application with its title and main window, runs the message
// loop until an exit path ends it and returns 0. An exception that escapes
// start-up or the loop is shown in the error box and also ends with 0. Only
// for a copy that holds its claim.
int RunApplication(vcl::Toolkit& toolkit);

// ClaimStart, then RunApplication: ends at once with 0 when another copy runs,
// and with kNoStartLock when the start lock cannot be made.
int RunProgram(vcl::Toolkit& toolkit);

}  // namespace burnkit
