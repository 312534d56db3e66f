#include "scsi/commands.h"

namespace burnkit {

void (*ProgramFlashProgress)(int position) = nullptr;

}  // namespace burnkit
