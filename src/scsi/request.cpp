#include "scsi/request.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/request_time_limit.h"

namespace burnkit {

SRB_ExecSCSICmd CommandRequest;
std::uint8_t TransferBuffer[kTransferBufferSize];
std::uint8_t SenseData[kSenseDataSize];
void (*AfterCommand)() = nullptr;

namespace {

std::chrono::steady_clock::duration timeLimit = kDefaultRequestTimeLimit;
std::chrono::steady_clock::duration abortGrace = kAbortGrace;

// The manager completes the request on its own, possibly from another thread:
// the status byte must come from memory on every pass.
std::uint8_t LoadStatus() {
  return std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).load(std::memory_order_acquire);
}

void StoreStatus(std::uint8_t status) {
  std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).store(status, std::memory_order_release);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// A manager that never completes a request must not hold the window forever.
// Past the limit the request is aborted through the manager; if even that is
// not answered, the command counts as aborted. The buffers are static, so a
// manager that writes late can spoil data but never freed memory, and every
// failure ends the run that sent the command.
void WaitForCompletion() {
  if (LoadStatus() != SS_PENDING) return;
  const auto deadline = std::chrono::steady_clock::now() + timeLimit;
  unsigned spins = 0;
  while (LoadStatus() == SS_PENDING) {
    CpuRelax();
    if ((++spins & 0xFFFu) != 0) continue;
    if (std::chrono::steady_clock::now() < deadline) continue;
    SRB_Abort abort{};
    abort.SRB_Cmd = SC_ABORT_SRB;
    abort.SRB_HaId = CommandRequest.SRB_HaId;
    abort.SRB_ToAbort = &CommandRequest;
    SendASPI32Command(&abort);
    const auto grace = std::chrono::steady_clock::now() + abortGrace;
    while (LoadStatus() == SS_PENDING && std::chrono::steady_clock::now() < grace) CpuRelax();
    if (LoadStatus() == SS_PENDING) StoreStatus(SS_ABORTED);
    return;
  }
}

bool CurrentDriveExists() { return DriveTable.Current < DriveTable.Count && DriveTable.Count <= kMaxDrives; }

}  // namespace

void SetRequestTimeLimit(std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration grace) {
  timeLimit = limit;
  abortGrace = grace;
}

void ResetRequest() {
  // Everything but the sense area: a caller may still read sense bytes a
  // manager left there after an earlier command.
  std::memset(&CommandRequest, 0, offsetof(SRB_ExecSCSICmd, SenseArea));
  CommandRequest.SRB_Cmd = SC_EXEC_SCSI_CMD;
  if (CurrentDriveExists()) {
    const std::uint32_t address = DriveTable.Address[DriveTable.Current];
    CommandRequest.SRB_HaId = static_cast<std::uint8_t>(address >> 8);
    CommandRequest.SRB_Target = static_cast<std::uint8_t>(address);
  }
  CommandRequest.SRB_BufPointer = TransferBuffer;
  CommandRequest.SRB_SenseLen = kSenseDataSize;
  CommandRequest.SRB_CDBLen = 12;
}

bool ExecuteRequest() {
  if (SendASPI32Command == nullptr || !CurrentDriveExists() || CommandRequest.SRB_BufLen > kTransferBufferSize) {
    // Nothing to send it to, or a length the buffer cannot hold: the command
    // fails without reaching a drive.
    StoreStatus(SS_NO_DEVICE);
  } else {
    SendASPI32Command(&CommandRequest);
    WaitForCompletion();
  }
  if (AfterCommand != nullptr) AfterCommand();
  std::memcpy(SenseData, CommandRequest.SenseArea, kSenseDataSize);
  return LoadStatus() == SS_COMP;
}

std::uint8_t LastRequestStatus() { return LoadStatus(); }

void ResetRequestState() {
  std::memset(&CommandRequest, 0, sizeof CommandRequest);
  std::memset(TransferBuffer, 0, sizeof TransferBuffer);
  std::memset(SenseData, 0, sizeof SenseData);
  timeLimit = kDefaultRequestTimeLimit;
  abortGrace = kAbortGrace;
  AfterCommand = nullptr;
}

}  // namespace burnkit
