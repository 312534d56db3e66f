// The thirteen SCSI commands the program sends, one routine each. Every routine
// builds its command in CommandRequest on the drive at DriveTable.Current, with
// the operation bytes, direction and fixed lengths of the command table
// (common/command_table.h) that the managers read too, and
// returns true only when the command completed with SS_COMP. Data arrive in, or
// leave from, TransferBuffer.
//
// A length argument that is also the transfer length travels in a 16-bit field
// of the command block, so a length of 65,536 or more could only reach the
// drive cut down to its low 16 bits while the manager moved the whole length.
// Such a command is refused: the routine returns false and sends nothing, the
// request is left reset with SRB_Status SS_INVALID_SRB (what LastRequestStatus
// reports), and TransferBuffer and SenseData keep what they held.
#pragma once

#include <cstdint>

namespace burnkit {

// ProgramFlash moves the main window's progress bar just before it sends the
// command; the window installs this hook when it is built. Null: no window.
extern void (*ProgramFlashProgress)(int position);
// Where ProgramFlash puts the bar: the programming step of a download.
inline constexpr int kProgramFlashPosition = 45;

// Standard INQUIRY. The allocation length goes to byte 4; the transfer is
// always the 36 bytes of standard INQUIRY data.
bool Inquiry(std::uint8_t allocationLength);
// What every caller asks INQUIRY for: the 36 bytes of standard data.
inline constexpr std::uint8_t kInquiryAllocationLength = 36;
bool TestUnitReady();
// START STOP UNIT: b4 goes to byte 4 (start, load-eject), b1 to byte 1 (immediate).
bool StartStopUnit(std::uint8_t b4, std::uint8_t b1);
// PREVENT ALLOW MEDIUM REMOVAL with removal prevented.
bool PreventMediumRemoval();

// The maker's vendor-unique commands (operation code 0xF3).
bool ReadFlashSize();       // 4 bytes in
bool ReadIdentification();  // 84 bytes in
bool ReadDriveInfo();       // 50 bytes in
bool ReadSettingsPage(std::uint32_t length, std::uint16_t page);
// Sends the first length bytes of TransferBuffer as the page.
bool WriteSettingsPage(std::uint32_t length, std::uint16_t page);
// Tells the drive to program its flash over a range; no data. The length is a
// range of the drive's memory, not a transfer, so any 32-bit value is sent.
bool ProgramFlash(std::uint32_t offset, std::uint32_t length, std::uint8_t mode);
bool ReadMemory(std::uint32_t offset, std::uint32_t length);
// Sends the first length bytes of TransferBuffer to the drive's memory at offset.
bool WriteMemory(std::uint32_t offset, std::uint32_t length);
bool FinishDownload();

}  // namespace burnkit
