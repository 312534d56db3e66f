/*
 * Puts every process-wide variable the program keeps back to its start-up value: texts, counters,
 * flags, the window pointers, the drive table, the manager's library and entry points, and the
 * request time limits.
 */
#include "support/program_state.h"

#include "app/main.h"
#include "drives/discovery.h"
#include "drives/drive_table.h"
#include "scsi/commands.h"
#include "scsi/request_time_limit.h"

namespace burnkit::testing {

void ResetProgramState() {
  RevisionText.clear();
  OptionText.clear();
  DriveModel.clear();
  UpdateClickCount = 0;
  ForceMode = false;
  Form1 = nullptr;
  ProgramFlashProgress = nullptr;
  DriveTable = DriveTableType{};
  AspiLibrary = nullptr;
  GetASPI32SupportInfo = nullptr;
  SendASPI32Command = nullptr;
  MaxTargets = 0;
  ForgetAbandonedManager();
  ResetRequestTimeLimits();
}

}  // namespace burnkit::testing
