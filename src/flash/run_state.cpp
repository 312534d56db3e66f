#include "flash/run_state.h"

namespace burnkit {

std::string OptionText;
bool FlashRunActive = false;

void ResetRunState() {
  OptionText.clear();
  FlashRunActive = false;
}

}  // namespace burnkit
