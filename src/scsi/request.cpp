#include "scsi/request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <thread>

#include "scsi/aspi_manager.h"
#include "scsi/drive_table.h"
#include "scsi/request_time_limit.h"
#include "winapi/winapi.h"

namespace burnkit {

SRB_ExecSCSICmd CommandRequest;
std::uint8_t TransferBuffer[kTransferBufferSize];
std::uint8_t SenseData[kSenseDataSize];
void (*AfterCommand)() = nullptr;
std::chrono::steady_clock::duration (*WhileCommandPending)(std::chrono::steady_clock::duration pending) = nullptr;

namespace {

// Set by tests: one limit for every command instead of the limit by command.
std::optional<std::chrono::steady_clock::duration> timeLimitOverride;
std::chrono::steady_clock::duration abortGrace = kAbortGrace;
std::atomic<bool> managerAbandoned{false};
std::uint32_t lastTransferLength = 0;

// The event every command asks its manager to signal when it ends: made at
// the first command, kept for the life of the process (nothing is allocated
// per command). Null while none could be made: the commands go without.
winapi::HANDLE completionEvent = nullptr;
CompletionNotice managerNotice = CompletionNotice::Unknown;
// Whether the event may still hold a signal the program has not taken: that
// of a request that ended within the call or at a timed wake (the manager
// signals it all the same, then or a moment later). Cleared only where the
// program resets the event; a clear event needs no reset before the next
// wait, and a command that ends within the call needs no event call at all.
bool eventMayBeSignalled = true;

// The manager completes the request on its own, possibly from another thread:
// the status byte must come from memory on every pass.
std::uint8_t LoadStatus() {
  return std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).load(std::memory_order_acquire);
}

void StoreStatus(std::uint8_t status) {
  std::atomic_ref<std::uint8_t>(CommandRequest.SRB_Status).store(status, std::memory_order_release);
}

// Serves the desktop and says when the next serve is due: after the time the
// window asked for, held between the general rhythm and the longest put-off.
std::chrono::steady_clock::time_point ServeDesktop(std::chrono::steady_clock::duration pending) {
  const auto again = std::clamp<std::chrono::steady_clock::duration>(WhileCommandPending(pending), kServeDesktopEvery,
                                                                      kServeDesktopLongest);
  return std::chrono::steady_clock::now() + again;
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Waits until the status is final or the deadline passes; true when final.
// For a manager that does not signal the event: a short spin catches the
// managers that complete within microseconds; after that the thread sleeps,
// longer each time up to a few milliseconds, so that a command the drive
// holds for seconds costs little processor time, while the added delay stays
// below the time the command has already taken. A command still pending
// after kServeDesktopEvery lets the window serve the desktop, and again after
// each further kServeDesktopEvery; the status is looked at again straight
// after, so a command that ended meanwhile is not kept waiting.
bool PollForFinalStatus(std::chrono::steady_clock::time_point sentAt, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  const auto spinEnd = Clock::now() + kWaitSpin;
  while (LoadStatus() == SS_PENDING) {
    if (Clock::now() >= spinEnd) break;
    CpuRelax();
  }
  std::chrono::microseconds sleep = kWaitFirstSleep;
  auto nextServe = sentAt + kServeDesktopEvery;
  while (LoadStatus() == SS_PENDING) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    if (WhileCommandPending != nullptr && now >= nextServe) {
      nextServe = ServeDesktop(now - sentAt);
      continue;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(sleep, deadline - now));
    sleep = std::min(sleep * 2, kWaitLongestSleep);
  }
  return true;
}

// The status turned final at a timed wake without the event: a manager that
// signals does so right after storing the status, so one that has not within
// kNotifyGrace does not signal at all, and the commands after this one are
// polled for. Judged once per manager: one that has signalled before may have
// been caught between the two stores, and its next command is woken again.
void JudgeSilence() {
  if (managerNotice != CompletionNotice::Unknown) return;
  const auto grace = static_cast<winapi::DWORD>(std::chrono::ceil<std::chrono::milliseconds>(kNotifyGrace).count());
  if (winapi::WaitForSingleObject(completionEvent, grace) == winapi::WAIT_OBJECT_0) {
    managerNotice = CompletionNotice::Given;
    return;
  }
  managerNotice = CompletionNotice::NotGiven;
}

// Waits on the event the manager signals when the command ends, with no
// spinning and no polling: the thread sleeps in the kernel until the manager
// signals or the next serve of the desktop is due (every kServeDesktopEvery,
// as the polling wait serves it), whichever comes first. The event is only a
// wake-up; the status byte alone says whether the command has ended, so a
// signal left over from an earlier command costs one look and nothing else.
//
// Nothing is asked of the event while the status is final: a command the
// manager ended within the call costs no system call here. A signal an
// earlier command left is cleared once, before the first sleep, and the
// status looked at again after it; a manager stores the status before it
// signals, so clearing the signal of this very command loses nothing.
bool AwaitNotifiedStatus(std::chrono::steady_clock::time_point sentAt, std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  auto nextServe = sentAt + kServeDesktopEvery;
  // Whether this command's signal has been taken: a wake by the event, then
  // the reset, then the final status.
  bool signalTaken = false;
  for (;;) {
    if (LoadStatus() != SS_PENDING) {
      // Ended within the call or between two looks: its signal is, or soon
      // will be, in the event.
      if (!signalTaken) eventMayBeSignalled = true;
      return true;
    }
    if (eventMayBeSignalled) {
      winapi::ResetEvent(completionEvent);
      eventMayBeSignalled = false;
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      // The abort that follows is signalled too.
      eventMayBeSignalled = true;
      return false;
    }
    if (now >= nextServe) {
      nextServe = WhileCommandPending != nullptr ? ServeDesktop(now - sentAt) : Clock::now() + kServeDesktopEvery;
      continue;
    }
    const auto until = std::min(deadline, nextServe);
    const auto milliseconds = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    switch (winapi::WaitForSingleObject(completionEvent, static_cast<winapi::DWORD>(milliseconds))) {
      case winapi::WAIT_OBJECT_0:
        managerNotice = CompletionNotice::Given;
        // Cleared before the status is looked at again: a manager stores the
        // status before it signals, so no end is missed between the two.
        winapi::ResetEvent(completionEvent);
        signalTaken = true;
        break;
      case winapi::WAIT_TIMEOUT:
        if (LoadStatus() != SS_PENDING) {
          // A manager caught between its two stores signals after this.
          eventMayBeSignalled = true;
          JudgeSilence();
          return true;
        }
        break;
      default:
        // The event itself failed: wait as for a manager that never signals.
        eventMayBeSignalled = true;
        return PollForFinalStatus(sentAt, deadline);
    }
  }
}

bool AwaitFinalStatus(std::chrono::steady_clock::time_point sentAt, std::chrono::steady_clock::time_point deadline,
                      bool notified) {
  return notified ? AwaitNotifiedStatus(sentAt, deadline) : PollForFinalStatus(sentAt, deadline);
}

// A manager that never completes a request must not hold the window forever.
// Past the limit the request is aborted through the manager; if even that is
// not answered within the grace, the command counts as aborted. Either way
// the program has given up on the manager (see request_time_limit.h). The
// buffers are static, so a manager that writes late can spoil data but never
// freed memory. True when the manager completed the request in time.
bool WaitForCompletion(std::chrono::steady_clock::time_point sentAt, bool notified) {
  const auto limit = timeLimitOverride.value_or(RequestTimeLimit(CommandRequest.CDBByte));
  if (AwaitFinalStatus(sentAt, sentAt + limit, notified)) return true;
  SRB_Abort abort{};
  abort.SRB_Cmd = SC_ABORT_SRB;
  abort.SRB_HaId = CommandRequest.SRB_HaId;
  abort.SRB_ToAbort = &CommandRequest;
  SendASPI32Command(&abort);
  AwaitFinalStatus(sentAt, std::chrono::steady_clock::now() + abortGrace, notified);
  managerAbandoned = true;
  if (LoadStatus() == SS_PENDING) StoreStatus(SS_ABORTED);
  return false;
}

bool CurrentDriveExists() { return DriveTable.Current < DriveTable.Count && DriveTable.Count <= kMaxDrives; }

// What a completed request moved. Asked for, the manager leaves the residual
// byte count in SRB_BufLen; a count above the length cannot be true, and then
// nothing is taken as moved. Not asked for, only the status speaks, as ASPI
// managers always had it.
std::uint32_t Moved(std::uint32_t length, bool residualAsked) {
  if (!residualAsked) return LoadStatus() == SS_COMP ? length : 0;
  const std::uint32_t residual = CommandRequest.SRB_BufLen;
  return residual <= length ? length - residual : 0;
}

// Sends the request as it stands, asking the manager to signal the event when
// it ends unless the manager is known not to, and waits for its final status;
// true when the manager completed it in time.
bool SendAndWait() {
  if (completionEvent == nullptr) completionEvent = winapi::CreateEventA(nullptr, winapi::TRUE, winapi::FALSE, nullptr);
  const bool notified = completionEvent != nullptr && managerNotice != CompletionNotice::NotGiven;
  if (notified) {
    // Not cleared here: the wait clears it only if the command is still
    // pending when the call returns (AwaitNotifiedStatus).
    CommandRequest.SRB_Flags |= SRB_EVENT_NOTIFY;
    CommandRequest.SRB_PostProc = completionEvent;
  }
  const auto sentAt = std::chrono::steady_clock::now();
  SendASPI32Command(&CommandRequest);
  return WaitForCompletion(sentAt, notified);
}

// What a read to a drive whose manager does not report the residual byte
// count delivered, found by reading twice. The buffer is filled with one
// pattern before the first read and with another, unlike it in every byte,
// before the second: a byte the drive delivered reads the same both times,
// a byte it did not still holds the pattern of its read. So the answer is the
// prefix before the first byte that differs. A drive whose data changed
// between the two reads is taken for one that answered short, the safe side.
// Sending a read twice is sound because no read of this program changes
// anything in a drive (INQUIRY, READ FLASH SIZE, READ IDENTIFICATION, READ
// DRIVE INFO, READ SETTINGS PAGE, READ MEMORY); no write is ever repeated.
// Both buffers are static: nothing is allocated per command.
constexpr std::uint8_t kFirstReadFill = 0x00;
constexpr std::uint8_t kSecondReadFill = 0xFF;
static_assert(static_cast<std::uint8_t>(kFirstReadFill ^ kSecondReadFill) == 0xFF);
std::uint8_t firstAnswer[kTransferBufferSize];
SRB_ExecSCSICmd preparedRequest;

bool ReadTwice(std::uint32_t length) {
  std::memcpy(&preparedRequest, &CommandRequest, sizeof preparedRequest);
  std::memset(TransferBuffer, kFirstReadFill, length);
  if (!SendAndWait()) return false;
  if (LoadStatus() != SS_COMP) return true;
  std::memcpy(firstAnswer, TransferBuffer, length);
  // The second read goes out exactly as the first did, into a buffer that
  // holds nothing of the first answer: a byte the first read delivered and
  // the second did not would otherwise pass for delivered twice.
  std::memcpy(&CommandRequest, &preparedRequest, sizeof CommandRequest);
  std::memset(TransferBuffer, kSecondReadFill, length);
  if (!SendAndWait()) return false;
  if (LoadStatus() != SS_COMP) return true;
  std::uint32_t same = 0;
  while (same < length && firstAnswer[same] == TransferBuffer[same]) ++same;
  lastTransferLength = same;
  return true;
}

}  // namespace

void SetRequestTimeLimit(std::chrono::steady_clock::duration limit, std::chrono::steady_clock::duration grace) {
  timeLimitOverride = limit;
  abortGrace = grace;
}

void ResetRequestTimeLimits() {
  timeLimitOverride.reset();
  abortGrace = kAbortGrace;
}

bool ManagerAbandoned() { return managerAbandoned; }

CompletionNotice ManagerCompletionNotice() { return managerNotice; }

void ForgetManagerCompletionNotice() { managerNotice = CompletionNotice::Unknown; }

void ForgetAbandonedManager() { managerAbandoned = false; }

void ResetRequest() {
  // Everything but the sense area: a caller may still read sense bytes a
  // manager left there after an earlier command.
  std::memset(&CommandRequest, 0, offsetof(SRB_ExecSCSICmd, SenseArea));
  lastTransferLength = 0;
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
  // The sense of an earlier command must not pass for this one's: a manager
  // writes the area only when the drive sent sense, so a failure with a plain
  // status (or a CHECK CONDITION whose sense did not come) would otherwise
  // leave the last command's sense bytes in SenseData.
  std::memset(CommandRequest.SenseArea, 0, sizeof CommandRequest.SenseArea);
  // Taken before sending: a manager that reports the residual byte count
  // writes it over the length.
  const std::uint32_t length = CommandRequest.SRB_BufLen;
  const bool hasData = (CommandRequest.SRB_Flags & (SRB_DIR_IN | SRB_DIR_OUT)) != 0;
  // A manager that never said it reports the count gets the request as plain
  // ASPI has it, and its reads are judged by reading twice.
  const bool countUnknown = CurrentDriveExists() && DriveTable.ResidualCountUnknown[DriveTable.Current];
  if (countUnknown) CommandRequest.SRB_Flags &= static_cast<std::uint8_t>(~SRB_ENABLE_RESIDUAL_COUNT);
  const bool residualAsked = (CommandRequest.SRB_Flags & SRB_ENABLE_RESIDUAL_COUNT) != 0;
  const bool readsData = (CommandRequest.SRB_Flags & SRB_DIR_IN) != 0 && length != 0;
  bool completed = false;
  lastTransferLength = 0;
  if (ManagerAbandoned() || SendASPI32Command == nullptr || !CurrentDriveExists() || length > kTransferBufferSize) {
    // Nothing to send it to, a manager given up on, or a length the buffer
    // cannot hold: the command fails without reaching a drive, whatever a
    // late manager may still write into the status byte.
    StoreStatus(SS_NO_DEVICE);
  } else if (countUnknown && readsData) {
    completed = ReadTwice(length);
  } else {
    // A write is sent once: without the count only its status speaks.
    completed = SendAndWait();
    if (completed && hasData) lastTransferLength = Moved(length, residualAsked);
  }
  if (AfterCommand != nullptr) AfterCommand();
  std::memcpy(SenseData, CommandRequest.SenseArea, kSenseDataSize);
  // A short answer is a failed command: the tail of the buffer still holds
  // what an earlier command, perhaps to another drive, left there.
  const bool whole = !hasData || lastTransferLength == length;
  return completed && LoadStatus() == SS_COMP && whole;
}

std::uint8_t LastRequestStatus() { return LoadStatus(); }

std::uint32_t LastTransferLength() { return lastTransferLength; }

void ResetRequestState() {
  std::memset(&CommandRequest, 0, sizeof CommandRequest);
  std::memset(TransferBuffer, 0, sizeof TransferBuffer);
  std::memset(SenseData, 0, sizeof SenseData);
  lastTransferLength = 0;
  ResetRequestTimeLimits();
  ForgetAbandonedManager();
  ForgetManagerCompletionNotice();
  eventMayBeSignalled = true;
  AfterCommand = nullptr;
  WhileCommandPending = nullptr;
}

}  // namespace burnkit
