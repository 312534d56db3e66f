#include "scsi/commands.h"

#include <atomic>

#include "common/command_table.h"
#include "scsi/request.h"

namespace burnkit {

void (*ProgramFlashProgress)(int position) = nullptr;

namespace {

using scsicmd::Command;
using scsicmd::kNoData;
using scsicmd::RowOf;

constexpr std::uint32_t kLargestTransfer = 0xFFFF;  // what a 16-bit length field can say

// Steps 1 and 2 of every command: a fresh request on the current drive with
// the direction and operation bytes the command table gives the command, and
// its transfer length. A command with data also asks the manager for the
// residual byte count: a drive may answer with fewer bytes than asked, or
// take fewer than sent, and still report GOOD, and only that count tells
// (ExecuteRequest judges it).
std::uint8_t* Prepare(Command kind, std::uint32_t transferLength) {
  const scsicmd::CommandRow& row = RowOf(kind);
  ResetRequest();
  CommandRequest.SRB_Flags = row.Direction == kNoData ? kNoData : row.Direction | SRB_ENABLE_RESIDUAL_COUNT;
  CommandRequest.SRB_BufLen = transferLength;
  std::uint8_t* cdb = CommandRequest.CDBByte;
  cdb[0] = row.Opcode;
  if (row.Opcode == scsicmd::kVendorOpcode) {
    cdb[1] = row.Group;
    cdb[2] = row.Operation;
  }
  return cdb;
}

// A command whose transfer length the table fixes.
std::uint8_t* Prepare(Command kind) { return Prepare(kind, RowOf(kind).TransferLength); }

// A transfer the command block cannot describe never reaches the manager.
bool Refuse() {
  ResetRequest();
  std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).store(SS_INVALID_SRB, std::memory_order_release);
  return false;
}

void Put16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

// The settings page commands differ only in their operation.
bool SettingsPageCommand(Command kind, std::uint32_t length, std::uint16_t page) {
  if (length > kLargestTransfer) return Refuse();
  std::uint8_t* cdb = Prepare(kind, length);
  Put16(cdb + 5, page);
  Put16(cdb + 7, length);
  return ExecuteRequest();
}

// So do the memory commands.
bool MemoryCommand(Command kind, std::uint32_t offset, std::uint32_t length) {
  if (length > kLargestTransfer) return Refuse();
  std::uint8_t* cdb = Prepare(kind, length);
  Put32(cdb + 4, offset);
  Put16(cdb + 8, length);
  return ExecuteRequest();
}

}  // namespace

bool Inquiry(std::uint8_t allocationLength) {
  // The buffer always receives the 36 bytes the records are read from.
  std::uint8_t* cdb = Prepare(Command::Inquiry);
  cdb[4] = allocationLength;
  return ExecuteRequest();
}

bool TestUnitReady() {
  Prepare(Command::TestUnitReady);
  return ExecuteRequest();
}

bool StartStopUnit(std::uint8_t b4, std::uint8_t b1) {
  std::uint8_t* cdb = Prepare(Command::StartStopUnit);
  cdb[1] = b1;
  cdb[4] = b4;
  return ExecuteRequest();
}

bool PreventMediumRemoval() {
  std::uint8_t* cdb = Prepare(Command::PreventAllowMediumRemoval);
  cdb[4] = 0x01;
  return ExecuteRequest();
}

bool ReadFlashSize() {
  Prepare(Command::ReadFlashSize);
  return ExecuteRequest();
}

bool ReadIdentification() {
  Prepare(Command::ReadIdentification);
  return ExecuteRequest();
}

bool ReadDriveInfo() {
  std::uint8_t* cdb = Prepare(Command::ReadDriveInfo);
  cdb[8] = static_cast<std::uint8_t>(RowOf(Command::ReadDriveInfo).TransferLength);
  return ExecuteRequest();
}

bool ReadSettingsPage(std::uint32_t length, std::uint16_t page) {
  return SettingsPageCommand(Command::ReadSettingsPage, length, page);
}

bool WriteSettingsPage(std::uint32_t length, std::uint16_t page) {
  return SettingsPageCommand(Command::WriteSettingsPage, length, page);
}

bool ProgramFlash(std::uint32_t offset, std::uint32_t length, std::uint8_t mode) {
  std::uint8_t* cdb = Prepare(Command::ProgramFlash);
  cdb[3] = mode;
  Put32(cdb + 4, offset);
  Put32(cdb + 8, length);
  // The bar shows the programming step whether or not the drive then accepts it.
  if (ProgramFlashProgress != nullptr) ProgramFlashProgress(kProgramFlashPosition);
  return ExecuteRequest();
}

bool ReadMemory(std::uint32_t offset, std::uint32_t length) {
  return MemoryCommand(Command::ReadMemory, offset, length);
}

bool WriteMemory(std::uint32_t offset, std::uint32_t length) {
  return MemoryCommand(Command::WriteMemory, offset, length);
}

bool FinishDownload() {
  Prepare(Command::FinishDownload);
  return ExecuteRequest();
}

}  // namespace burnkit
