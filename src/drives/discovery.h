// Finding the CD/DVD drives: loading the ASPI manager, inquiring its host
// adapters and scanning their targets into DriveTable.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

#include "common/aspi.h"
#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"

namespace burnkit {

// Target ids scanned on every adapter: the answer of the last adapter inquiry
// that completed (0 meaning 8); 0 until one completes.
extern std::uint8_t MaxTargets;
// Per host adapter: its inquiry completed and advertised that the manager
// reports the residual byte count (HA_Unique byte 2, bit 1). The CD/DVD
// drives of any other adapter are entered all the same, marked in
// DriveTable.ResidualCountUnknown: without that count the request layer
// tells a short answer from a whole one by reading twice.
extern std::bitset<256> ReportsResidualCount;
// MaxTargets and ReportsResidualCount as before any inquiry.
void ResetDiscovery();

// Loads the manager (AspiLibrary and its entry points, scsi/aspi_manager.h)
// and fills DriveTable; the caller judges by DriveTable.Count.
void DiscoverDrives();
// The two halves of DiscoverDrives. LoadAspiManager looks for the manager
// where this system keeps it, loads it and resolves both entry points; true
// when they are ready to be called. FindDrives asks the loaded manager for
// its adapters and fills DriveTable.
bool LoadAspiManager();
void FindDrives();
// Inquires adapters 0 .. count-1; true when at least one answered.
bool InquireHostAdapters(std::uint8_t adapterCount);
// Scans every adapter and target id at LUN 0, appending CD/DVD devices with
// what their adapter said of the residual byte count; true when at least one
// address answered.
bool ScanDevices(std::uint8_t adapterCount);

}  // namespace burnkit
