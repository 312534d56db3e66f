// The end of a completed run accepted with Yes: the ASPI manager's file in the
// current directory is deleted and the computer restarted.
#pragma once

namespace burnkit {

// Call after EndApplication has released the manager.
void DeleteManagerAndReboot();

}  // namespace burnkit
