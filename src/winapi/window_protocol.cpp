/*
 * Answers the line requests of the window protocol for one window and counts each one in a
 * RunningCopyStatus. ParseStatusReply reads the "status" reply back into that struct. It walks the
 * fields in the fixed order that Answer writes them.
 */
#include "winapi/window_protocol.h"

#include <charconv>
#include <unistd.h>

namespace winapi {

namespace {

// A caption goes on one line: line breaks in it would end the reply early.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Reads "key=<number> " at `at` and moves `at` past the trailing space. For "ok pid=42
// iconic-queries=0", at=3 matches "pid=", moves to 7, parses 42 and ends at 10. A number that is
// out of range, ends the string, or is not followed by a space fails.
bool ReadNumber(const std::string& reply, std::size_t& at, const std::string& key, long& value) {
  const std::string field = key + "=";
  if (reply.compare(at, field.size(), field) != 0) return false;
  at += field.size();
  const char* begin = reply.data() + at;
  const char* end = reply.data() + reply.size();
  auto [next, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || next == end || *next != ' ') return false;
  at += static_cast<std::size_t>(next - begin) + 1;
  return true;
}

}  // namespace

WindowRequestHandler::WindowRequestHandler(TopLevelWindow& window) : window_(window) {
  // The pid is taken once, when the handler is built, and is reported by both hello and status.
  status_.pid = static_cast<long>(::getpid());
}

std::string WindowRequestHandler::Answer(const std::string& request) {
  if (request == kRequestHello) return "ok " + std::to_string(status_.pid);
  if (request == kRequestIconic) {
    ++status_.iconicQueries;
    return window_.IsMinimized() ? "ok 1" : "ok 0";
  }
  if (request == kRequestRestore) {
    ++status_.restores;
    window_.Restore();
    return "ok";
  }
  if (request == kRequestRaise) {
    ++status_.raises;
    // The caption is recorded before the raise, so it names the window that the raise brings
    // forward.
    status_.raised = OneLine(window_.LastActivePopupCaption());
    window_.RaiseLastActivePopup();
    return "ok";
  }
  if (request == kRequestStatus) {
    // raised comes last because a caption may contain spaces; ParseStatusReply takes everything
    // after "raised=" as the caption.
    return "ok pid=" + std::to_string(status_.pid) +
           " iconic-queries=" + std::to_string(status_.iconicQueries) +
           " restores=" + std::to_string(status_.restores) +
           " raises=" + std::to_string(status_.raises) + " raised=" + status_.raised;
  }
  return "error unknown request";
}

std::optional<RunningCopyStatus> ParseStatusReply(const std::string& reply) {
  std::size_t at = 0;
  if (reply.compare(0, 3, "ok ") != 0) return std::nullopt;
  at = 3;
  long pid = 0, iconicQueries = 0, restores = 0, raises = 0;
  if (!ReadNumber(reply, at, "pid", pid) || !ReadNumber(reply, at, "iconic-queries", iconicQueries) ||
      !ReadNumber(reply, at, "restores", restores) || !ReadNumber(reply, at, "raises", raises)) {
    return std::nullopt;
  }
  const std::string raised = "raised=";
  if (reply.compare(at, raised.size(), raised) != 0) return std::nullopt;
  RunningCopyStatus status;
  status.pid = pid;
  // The counters travel as long and are narrowed to int here.
  status.iconicQueries = static_cast<int>(iconicQueries);
  status.restores = static_cast<int>(restores);
  status.raises = static_cast<int>(raises);
  status.raised = reply.substr(at + raised.size());
  return status;
}

}  // namespace winapi
