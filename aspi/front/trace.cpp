/*
 * Keeps each ended request as a TraceEntry in memory and, once SetFile has opened a file, also
 * writes each one there as a JSON line. Append numbers entries from 1 in the order they arrive.
 * Clear empties the list and restarts the numbering, but leaves any open file as it is. SetFile
 * closes the earlier file before OpenTraceFile opens the next, and the destructor closes the last
 * one.
 */
#include "aspi/front/trace.h"

#include "aspi/front/trace_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace aspifront {

namespace {

// Room for a whole run without growing; a longer trace grows as vectors do.
constexpr std::size_t kReservedEntries = 4096;

// Lower-case hex of bytes into text (2 * count + 1 chars needed).
void Hex(const std::uint8_t* bytes, std::size_t count, char* text) {
  // Each byte becomes two digits, high nibble first, so 0x3A gives "3a".
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < count; ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  // The terminator sits at 2 * count, so 12 command bytes need 25 chars.
  text[2 * count] = '\0';
}

}  // namespace

const char* TraceKindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::SupportInfo: return "support_info";
    case TraceKind::HaInquiry: return "ha_inquiry";
    case TraceKind::GetDevType: return "get_dev_type";
    case TraceKind::Exec: return "exec";
    case TraceKind::Abort: return "abort";
    case TraceKind::Other: return "other";
  }
  // Reached only for a value outside the listed enumerators, such as one made by a cast.
  return "other";
}

TraceLog::TraceLog() { entries_.reserve(kReservedEntries); }

TraceLog::~TraceLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void TraceLog::Append(TraceEntry entry) {
  // A disabled log takes no sequence number, so the numbers of kept entries have no gaps.
  if (!enabled_) return;
  entry.sequence = nextSequence_++;
  entries_.push_back(entry);
  if (file_ != nullptr) WriteLine(entry);
}

void TraceLog::Clear() {
  entries_.clear();
  // The file stays open, so lines written after a Clear start again at seq 1 below the earlier
  // ones.
  nextSequence_ = 1;
}

std::string TraceLog::SetFile(const std::string& path) {
  if (file_ != nullptr) std::fclose(file_);
  // If the open below fails, file_ stays null and later entries are kept in memory only.
  file_ = nullptr;
  if (path.empty()) return {};
  // OpenTraceFile sets file_ only when it succeeds.
  const std::string problem = OpenTraceFile(path, file_);
  if (problem.empty()) return {};
  return "cannot write trace file " + path + ": " + problem;
}

// One line per entry, flushed at once so that the trace survives a program
// that ends abruptly. Formatted into a fixed buffer: no allocation per command.
void TraceLog::WriteLine(const TraceEntry& entry) {
  // Both buffers fit the fixed TraceEntry arrays (12 and 18 bytes) at two chars a byte, plus a
  // terminator.
  char cdb[2 * 12 + 1];
  char sense[2 * 18 + 1];
  Hex(entry.cdb.data(), entry.cdb.size(), cdb);
  Hex(entry.sense.data(), entry.sense.size(), sense);
  // Printed with %.*s, since a string_view need not end in a NUL.
  const std::string_view command = CommandName(entry.command);
  // Sense is a quoted hex string when senseWritten is set, and a bare JSON null otherwise.
  std::fprintf(file_,
               "{\"seq\":%" PRIu64 ",\"kind\":\"%s\",\"ha\":%u,\"target\":%u,\"lun\":%u,\"cdb\":\"%s\","
               "\"command\":\"%.*s\",\"flags\":%u,\"buf_len\":%" PRIu32 ",\"status\":%u,\"ha_stat\":%u,"
               "\"targ_stat\":%u,\"sense\":%s%s%s,\"data_out_len\":%" PRIu32 ",\"data_out_fnv1a64\":\"%016" PRIx64
               "\",\"data_out_taken\":%" PRIu32 ",\"data_in_len\":%" PRIu32 ",\"data_in_fnv1a64\":\"%016" PRIx64
               "\",\"delayed\":%s,\"device_type\":%u,\"support_info\":%" PRIu32 "}\n",
               entry.sequence, TraceKindName(entry.kind), unsigned{entry.adapter}, unsigned{entry.target},
               unsigned{entry.lun}, cdb, static_cast<int>(command.size()), command.data(), unsigned{entry.flags},
               entry.bufLen, unsigned{entry.status}, unsigned{entry.haStat}, unsigned{entry.targStat},
               entry.senseWritten ? "\"" : "", entry.senseWritten ? sense : "null", entry.senseWritten ? "\"" : "",
               entry.dataOutLength, entry.dataOutDigest, entry.dataOutTaken, entry.dataInLength, entry.dataInDigest,
               entry.delayed ? "true" : "false", unsigned{entry.deviceType}, entry.supportInfo);
  std::fflush(file_);
}

}  // namespace aspifront
