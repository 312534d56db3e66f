#include "scsi/drive_table.h"

namespace burnkit {

DriveTableType DriveTable;

void ResetDriveTable() { DriveTable = DriveTableType{}; }

}  // namespace burnkit
