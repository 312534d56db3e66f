#include "drives/drive_table.h"

namespace burnkit {

DriveTableType DriveTable;

}  // namespace burnkit
