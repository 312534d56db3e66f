/*
 * Keeps the process-wide run flag; ResetRunState clears it to false.
 */
#include "flash/run_state.h"

namespace burnkit {

bool FlashRunActive = false;

void ResetRunState() {
  FlashRunActive = false;
}

}  // namespace burnkit
