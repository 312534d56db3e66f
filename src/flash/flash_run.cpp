#include "flash/flash_run.h"

namespace burnkit {

void RunFlash() {
  // The run over the target list comes here; until then Update does nothing.
}

}  // namespace burnkit
