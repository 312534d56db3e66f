// Finding the CD/DVD drives: loading the ASPI manager, inquiring its host
// adapters and scanning their targets into DriveTable.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drives/drive_table.h"
#include "scsi/aspi.h"
#include "winapi/winapi.h"

namespace burnkit {

// The loaded ASPI manager; loaded once by DiscoverDrives, released by
// EndApplication, which forgets it so that a second release frees nothing.
extern winapi::HMODULE AspiLibrary;
// The manager's two entry points, resolved once by name; null until resolved.
extern GetASPI32SupportInfoFn GetASPI32SupportInfo;
extern SendASPI32CommandFn SendASPI32Command;
// Target ids scanned on every adapter: the answer of the last adapter inquiry
// that completed (0 meaning 8); 0 until one completes.
extern std::uint8_t MaxTargets;

// Loads the manager and fills DriveTable; the caller judges by DriveTable.Count.
void DiscoverDrives();
// Inquires adapters 0 .. count-1; true when at least one answered.
bool InquireHostAdapters(std::uint8_t adapterCount);
// Scans every adapter and target id at LUN 0, appending CD/DVD devices; true
// when at least one address answered.
bool ScanDevices(std::uint8_t adapterCount);

// Copies length bytes from source + index to destination, then writes a zero
// byte at destination + length: the destination needs length + 1 bytes.
void CopyBytes(const std::uint8_t* source, std::size_t index, std::uint32_t length,
               std::uint8_t* destination);

}  // namespace burnkit
