// The flash run: what the Update button does.
#pragma once

namespace burnkit {

// Updates every drive of the target list in turn and ends the application.
void RunFlash();

}  // namespace burnkit
