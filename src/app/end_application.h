// The one exit step every orderly end of the program goes through.
#pragma once

namespace burnkit {

// Asks the message loop to end (it returns at once; the caller goes on to its
// own return), then releases the ASPI manager if it is loaded and forgets it,
// so that a second call frees nothing.
void EndApplication();

}  // namespace burnkit
