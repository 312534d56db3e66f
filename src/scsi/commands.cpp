#include "scsi/commands.h"

#include <atomic>

#include "scsi/request.h"

namespace burnkit {

void (*ProgramFlashProgress)(int position) = nullptr;

namespace {

constexpr std::uint8_t kVendorUnique = 0xF3;
constexpr std::uint8_t kNoData = 0;
constexpr std::uint32_t kInquiryDataLength = 36;
constexpr std::uint32_t kFlashSizeLength = 4;
constexpr std::uint32_t kIdentificationLength = 84;
constexpr std::uint32_t kDriveInfoLength = 50;
constexpr std::uint32_t kLargestTransfer = 0xFFFF;  // what a 16-bit length field can say

// Steps 1 and 2 of every command: a fresh request on the current drive with
// its direction and transfer length. A command with data also asks the manager
// for the residual byte count: a drive may answer with fewer bytes than asked,
// or take fewer than sent, and still report GOOD, and only that count tells
// (ExecuteRequest judges it).
std::uint8_t* Prepare(std::uint8_t direction, std::uint32_t transferLength) {
  ResetRequest();
  CommandRequest.SRB_Flags = direction == kNoData ? kNoData : direction | SRB_ENABLE_RESIDUAL_COUNT;
  CommandRequest.SRB_BufLen = transferLength;
  return CommandRequest.CDBByte;
}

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

// The settings page commands differ only in their operation byte and direction.
bool SettingsPageCommand(std::uint8_t operation, std::uint8_t direction, std::uint32_t length, std::uint16_t page) {
  if (length > kLargestTransfer) return Refuse();
  std::uint8_t* cdb = Prepare(direction, length);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0F;
  cdb[2] = operation;
  Put16(cdb + 5, page);
  Put16(cdb + 7, length);
  return ExecuteRequest();
}

// So do the memory commands.
bool MemoryCommand(std::uint8_t operation, std::uint8_t direction, std::uint32_t offset, std::uint32_t length) {
  if (length > kLargestTransfer) return Refuse();
  std::uint8_t* cdb = Prepare(direction, length);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0F;
  cdb[2] = operation;
  Put32(cdb + 4, offset);
  Put16(cdb + 8, length);
  return ExecuteRequest();
}

}  // namespace

bool Inquiry(std::uint8_t allocationLength) {
  // The buffer always receives the 36 bytes the records are read from.
  std::uint8_t* cdb = Prepare(SRB_DIR_IN, kInquiryDataLength);
  cdb[0] = 0x12;
  cdb[4] = allocationLength;
  return ExecuteRequest();
}

bool TestUnitReady() {
  Prepare(kNoData, 0);
  return ExecuteRequest();
}

bool StartStopUnit(std::uint8_t b4, std::uint8_t b1) {
  std::uint8_t* cdb = Prepare(kNoData, 0);
  cdb[0] = 0x1B;
  cdb[1] = b1;
  cdb[4] = b4;
  return ExecuteRequest();
}

bool PreventMediumRemoval() {
  std::uint8_t* cdb = Prepare(kNoData, 0);
  cdb[0] = 0x1E;
  cdb[4] = 0x01;
  return ExecuteRequest();
}

bool ReadFlashSize() {
  std::uint8_t* cdb = Prepare(SRB_DIR_IN, kFlashSizeLength);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0E;
  cdb[2] = 0x10;
  return ExecuteRequest();
}

bool ReadIdentification() {
  std::uint8_t* cdb = Prepare(SRB_DIR_IN, kIdentificationLength);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0E;
  cdb[2] = 0x02;
  return ExecuteRequest();
}

bool ReadDriveInfo() {
  std::uint8_t* cdb = Prepare(SRB_DIR_IN, kDriveInfoLength);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0F;
  cdb[8] = static_cast<std::uint8_t>(kDriveInfoLength);
  return ExecuteRequest();
}

bool ReadSettingsPage(std::uint32_t length, std::uint16_t page) {
  return SettingsPageCommand(0x02, SRB_DIR_IN, length, page);
}

bool WriteSettingsPage(std::uint32_t length, std::uint16_t page) {
  return SettingsPageCommand(0x01, SRB_DIR_OUT, length, page);
}

bool ProgramFlash(std::uint32_t offset, std::uint32_t length, std::uint8_t mode) {
  std::uint8_t* cdb = Prepare(kNoData, 0);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0F;
  cdb[2] = 0x80;
  cdb[3] = mode;
  Put32(cdb + 4, offset);
  Put32(cdb + 8, length);
  // The bar shows the programming step whether or not the drive then accepts it.
  if (ProgramFlashProgress != nullptr) ProgramFlashProgress(45);
  return ExecuteRequest();
}

bool ReadMemory(std::uint32_t offset, std::uint32_t length) {
  return MemoryCommand(0x81, SRB_DIR_IN, offset, length);
}

bool WriteMemory(std::uint32_t offset, std::uint32_t length) {
  return MemoryCommand(0x82, SRB_DIR_OUT, offset, length);
}

bool FinishDownload() {
  std::uint8_t* cdb = Prepare(kNoData, 0);
  cdb[0] = kVendorUnique;
  cdb[1] = 0x0F;
  cdb[2] = 0x83;
  return ExecuteRequest();
}

}  // namespace burnkit
