#include "app/process_state.h"

#include "app/form1.h"
#include "app/process_texts.h"
#include "drives/discovery.h"
#include "drives/startup_results.h"
#include "flash/run_state.h"
#include "scsi/aspi_manager.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "scsi/request.h"

namespace burnkit {

void ResetProcessState() {
  // Transport: request, buffer, sense copy, time limit, hooks, manager, drives.
  ResetRequestState();
  ProgramFlashProgress = nullptr;
  ForgetAspiManager();
  ResetDriveTable();
  ResetDiscovery();
  // What start-up derived, the image mode it detected, and the run's flag.
  ResetStartupResults();
  ResetRunState();
  // The main unit.
  RevisionText.clear();
  UpdateClickCount = 0;
  ForceMode = false;
  Form1 = nullptr;
}

}  // namespace burnkit
