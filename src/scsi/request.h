// The one command request through which every SCSI command of the program goes,
// with its data buffer and the sense bytes of the last command. All three are
// static and live for the whole process: nothing is allocated per command.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/aspi.h"

namespace burnkit {

inline constexpr std::size_t kTransferBufferSize = 65536;
inline constexpr std::size_t kSenseDataSize = 18;

// The execute request of every command, on the drive at DriveTable.Current.
extern SRB_ExecSCSICmd CommandRequest;
// The data area of every command in both directions; never cleared, callers
// rely on its contents persisting from one command to the next.
extern std::uint8_t TransferBuffer[kTransferBufferSize];
// The sense bytes copied after every command, whatever its outcome: those the
// manager reported for that command, zeros when it reported none.
extern std::uint8_t SenseData[kSenseDataSize];

// The two copies are defined here rather than in request.cpp, which the
// program fuzzer builds without coverage (its wait loop goes round as the
// wall clock says): the range checks are what the fuzzer must see.

// Copies length bytes from source + index to destination, then writes a zero
// byte at destination + length: the destination needs length + 1 bytes.
inline void CopyBytes(const std::uint8_t* source, std::size_t index, std::uint32_t length,
                      std::uint8_t* destination) {
  if (length != 0) std::memcpy(destination, source + index, length);
  destination[length] = 0;
}

// Copies region bytes offset .. offset + length - 1 to TransferBuffer bytes
// 0 .. length - 1 and writes a zero byte at TransferBuffer byte length, from
// where a write command sends them. Refuses, leaving the buffer untouched, a
// range that is not wholly inside the region or a length whose chunk and
// trailing zero would not fit the buffer (65,535 bytes at most), so nothing is
// ever sent that was not read from the image.
inline bool CopyChunk(std::span<const std::uint8_t> region, std::uint32_t offset, std::uint32_t length) {
  if (length >= kTransferBufferSize) return false;
  if (offset > region.size() || region.size() - offset < length) return false;
  CopyBytes(region.data(), offset, length, TransferBuffer);
  return true;
}

// Prepares CommandRequest for a new command on the current drive.
void ResetRequest();
// Sends the prepared request with its sense area cleared, waits for it to
// finish, lets the window handle its pending messages once and copies the
// sense bytes. True only on SS_COMP with every byte moved: a request that
// asked for the residual byte count (SRB_ENABLE_RESIDUAL_COUNT) and got back
// fewer bytes than its length, or had fewer taken, failed, although
// LastRequestStatus() may say SS_COMP. The bytes it did not move were never
// the drive's: nothing may be read from them. Whether a failed command was
// answered by the drive at all is for scsi/drive_answer.h to say.
// To a drive whose manager does not report the count
// (DriveTable.ResidualCountUnknown) the request goes without the flag; a read
// is then sent twice over two fill patterns and judged by the bytes both
// answers share, a write is sent once and judged by its status.
bool ExecuteRequest();
// The final ASPI status of the last command (readable until the next reset).
std::uint8_t LastRequestStatus();
// The bytes the last command moved in its direction, as the manager reported
// them: the length less the residual byte count when the request asked for
// it; for a read to a drive whose manager does not report the count, the
// bytes both of its reads delivered alike; the whole length on SS_COMP
// otherwise; 0 for a command without data and for one the manager never
// completed or that was never sent.
// Readable until the next reset.
std::uint32_t LastTransferLength();

// What runs once after every command, whatever its outcome: the window's
// message pump, which the application installs when it builds its window so
// that the window stays alive between commands. Null: nothing runs.
extern void (*AfterCommand)();

// What runs while a command is pending, again and again until it ends (first
// after kServeDesktopEvery of the wait, never for a command that ends sooner;
// then after the time it returns, held between kServeDesktopEvery and
// kServeDesktopLongest): the
// window answering the desktop — the window manager's ping, repaints, a move —
// without running any handler of the program, so that a drive programming its
// flash for minutes does not leave a window that the desktop offers to kill.
// `pending` is how long the command has been pending, so that the window can
// show a person that the program is busy. The application installs it with
// its window, as it installs AfterCommand; the pump after the command stays
// the one place where the window's handlers run. Null: the wait only waits.
extern std::chrono::steady_clock::duration (*WhileCommandPending)(std::chrono::steady_clock::duration pending);

// The request, the buffer, the sense copy, the time limit and the hooks as a
// freshly started process has them.
void ResetRequestState();

}  // namespace burnkit
