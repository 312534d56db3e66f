#include "drives/qualification.h"

namespace burnkit {

void QualifyDrives() {
  // Discovery and the decisions on the drives come here; until then the
  // window opens as designed.
}

}  // namespace burnkit
