// The start-up qualification: which of the detected drives may take the
// built-in image, and the window state that follows from it.
#pragma once

namespace burnkit {

// Runs once, from the main window's constructor, after its controls exist.
void QualifyDrives();

}  // namespace burnkit
