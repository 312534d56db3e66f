// The program's entry, on whichever toolkit shows it: the Qt toolkit in the
// real program, the headless one in tests.
#pragma once

namespace vcl {
class Toolkit;
}

namespace burnkit {

// Ends at once with 0 when another copy runs (handing it the foreground);
// otherwise creates the application with its title and main window, runs the
// message loop until an exit path ends it and returns 0. An exception that
// escapes start-up or the loop is shown in the error box and also ends with 0.
int RunProgram(vcl::Toolkit& toolkit);

}  // namespace burnkit
