// How the program's message boxes become MessageBoxA calls. Kept free of
// <windows.h> (the values are the platform's own) so that the rules can be
// checked on any build.
#pragma once

#include <string>

namespace vcl {

// The style bits of MessageBoxA for the flags the program passes: its
// buttons and icon as given; over an always-on-top window the box is topmost
// too, or it would open behind the window that waits for it.
unsigned MessageBoxStyle(unsigned flags, bool ownerStaysOnTop);

// The title a box shows: its caption, or "Error" for a null caption, the
// platform's own default.
std::string MessageBoxTitle(const char* caption);

// The answer the program sees: IDOK for an OK box; IDYES or IDNO for a
// Yes/No box, where anything but Yes (Wine's IDCANCEL for Escape, a box
// that could not be shown) counts as No, the answer that changes nothing.
int MessageBoxAnswer(unsigned flags, int result);

}  // namespace vcl
