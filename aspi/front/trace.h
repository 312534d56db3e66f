// The record of every request the manager answered, kept in memory for tests
// and, when a file is named, written to it as one JSON object per line.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "aspi/front/commands.h"
#include "aspi/front/request.h"

namespace aspifront {

enum class TraceKind : std::uint8_t {
  SupportInfo,  // GetASPI32SupportInfo
  HaInquiry,    // SC_HA_INQUIRY
  GetDevType,   // SC_GET_DEV_TYPE
  Exec,         // SC_EXEC_SCSI_CMD, once it has ended
  Abort,        // SC_ABORT_SRB
  Other,        // any other request kind, refused
};

struct TraceEntry {
  std::uint64_t sequence = 0;  // 1, 2, ... in the order the requests ended
  TraceKind kind = TraceKind::Exec;
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::uint8_t lun = 0;
  // Exec: the command block as sent, its kind, direction flags and SRB_BufLen.
  std::array<std::uint8_t, 12> cdb{};
  Command command = Command::Unknown;
  std::uint8_t flags = 0;
  std::uint32_t bufLen = 0;
  // The final SRB_Status (or the return value, for the inquiries and
  // GetASPI32SupportInfo, whose whole 32-bit answer is in supportInfo).
  std::uint8_t status = 0;
  std::uint8_t haStat = 0;
  std::uint8_t targStat = 0;
  // Sense bytes reported into SenseArea; false when the area was left alone.
  bool senseWritten = false;
  std::array<std::uint8_t, 18> sense{};
  // Data-out: SRB_BufLen bytes taken from the caller's buffer and their FNV-1a
  // 64 digest (see digest.h); 0 and the empty digest when nothing went out.
  std::uint32_t dataOutLength = 0;
  std::uint64_t dataOutDigest = 0;
  // Data-out: of those bytes, how many the device took (the first ones).
  std::uint32_t dataOutTaken = 0;
  // Data-in: bytes the drive put into the buffer, and their digest.
  std::uint32_t dataInLength = 0;
  std::uint64_t dataInDigest = 0;
  // Completed by the worker after the call had returned SS_PENDING.
  bool delayed = false;
  // GetDevType: the type answered; SupportInfo: the whole answer.
  std::uint8_t deviceType = 0;
  std::uint32_t supportInfo = 0;
};

const char* TraceKindName(TraceKind kind);

// Not thread-safe on its own: the manager serialises every use.
class TraceLog {
 public:
  TraceLog();
  ~TraceLog();
  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  void Append(TraceEntry entry);
  const std::vector<TraceEntry>& Entries() const { return entries_; }
  void Clear();
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool Enabled() const { return enabled_; }
  // Opens (truncates) the file the entries go to from now on; an empty path
  // closes it. Returns an error text, empty on success. The directories and
  // links on the way must be root's or this user's (common/checked_path.h),
  // a link by the file's own name is not followed, and only a plain file of
  // this user with no other name is written over: the file is often named in
  // a shared directory.
  std::string SetFile(const std::string& path);

 private:
  void WriteLine(const TraceEntry& entry);

  std::vector<TraceEntry> entries_;
  std::uint64_t nextSequence_ = 1;
  bool enabled_ = true;
  std::FILE* file_ = nullptr;
};

}  // namespace aspifront
