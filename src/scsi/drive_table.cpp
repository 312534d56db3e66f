/*
 * Keeps the shared drive table: reset replaces it whole, addressing sets only Current.
 */
#include "scsi/drive_table.h"

namespace burnkit {

DriveTableType DriveTable;

void ResetDriveTable() { DriveTable = DriveTableType{}; }

void AddressDrive(std::uint8_t index) { DriveTable.Current = index; }

}  // namespace burnkit
