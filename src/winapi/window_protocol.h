// The line protocol between a copy that looks for a running copy and the
// running copy that owns the window. Each connection carries one request line
// and one reply line, then closes:
//
//   hello    -> "ok <pid>"            the copy is alive and answering
//   iconic   -> "ok 1" | "ok 0"       whether its window is minimised
//   restore  -> "ok"                  restore the minimised window
//   raise    -> "ok"                  raise the last active window (a message
//                                     box if one is open)
//   status   -> "ok pid=<n> iconic-queries=<n> restores=<n> raises=<n>
//               raised=<caption of what the last raise brought forward>"
//
// Anything else is answered "error <why>".
#pragma once

#include <optional>
#include <string>

#include "winapi/winapi.h"

namespace winapi {

inline constexpr char kRequestHello[] = "hello";
inline constexpr char kRequestIconic[] = "iconic";
inline constexpr char kRequestRestore[] = "restore";
inline constexpr char kRequestRaise[] = "raise";
inline constexpr char kRequestStatus[] = "status";

// Requests and replies are short; a longer line is a broken or hostile peer.
inline constexpr std::size_t kLongestLine = 1024;

// What a running copy did for other copies since it registered its title.
struct RunningCopyStatus {
  long pid = 0;
  int iconicQueries = 0;
  int restores = 0;
  int raises = 0;
  // The caption of the window that the last raise brought forward.
  std::string raised;
};

// Answers the requests for one registered window and counts what it did.
class WindowRequestHandler {
 public:
  explicit WindowRequestHandler(TopLevelWindow& window);
  // One request line without its line feed; returns the reply without it.
  std::string Answer(const std::string& request);

 private:
  TopLevelWindow& window_;
  RunningCopyStatus status_;
};

// Reads a "status" reply; empty when it is not one.
std::optional<RunningCopyStatus> ParseStatusReply(const std::string& reply);

}  // namespace winapi
