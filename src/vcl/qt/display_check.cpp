/*
 * Decides, before Qt starts, whether the platform Qt would pick can reach a display. The requested
 * platform comes from a -platform argument or from QT_QPA_PLATFORM, and is split into candidate
 * names. Each xcb or wayland candidate is probed by actually connecting, and the first success
 * wins. Any other name counts as available at once. All failures are joined into one reason for
 * the person who started the program.
 */
#include "vcl/qt/display_check.h"

#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

namespace vcl {

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string RequestedPlatform(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The first -platform or --platform that has an argument after it wins. A flag at the very end
    // with no value is skipped, and the environment variable is used instead.
    if ((std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) && i + 1 < argc) {
      return argv[i + 1];
    }
  }
  return Environment("QT_QPA_PLATFORM");
}

DisplayCheck CheckX() {
  const std::string display = Environment("DISPLAY");
  if (display.empty()) return {false, "DISPLAY is not set"};
  // The same connection Qt's xcb platform makes; it fails the same way.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  // Any X connection error counts as failure, so a DISPLAY that is set but unreachable is reported
  // here rather than inside Qt.
  if (failed) return {false, "the X display " + display + " cannot be opened"};
  return {true, ""};
}

DisplayCheck CheckWayland() {
  const std::string name = Environment("WAYLAND_DISPLAY");
  if (name.empty()) return {false, "WAYLAND_DISPLAY is not set"};
  // A name that is not an absolute path is resolved under XDG_RUNTIME_DIR: wayland-0 with a
  // runtime directory of /tmp/rt gives /tmp/rt/wayland-0.
  const std::string path = name[0] == '/' ? name : Environment("XDG_RUNTIME_DIR") + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating zero, so a path of sizeof sun_path bytes or
  // more is refused before the memcpy.
  if (path.size() >= sizeof address.sun_path) return {false, "the Wayland display " + name + " cannot be opened"};
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only a successful connect proves that a compositor is listening. The socket is closed straight
  // away whether or not the connect succeeded.
  const bool connected = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  if (!connected) return {false, "the Wayland display " + name + " cannot be opened"};
  return {true, ""};
}

// "wayland;xcb" lists platforms to try in turn; "xcb:option" carries options.
std::vector<std::string> Candidates(const std::string& platform) {
  std::vector<std::string> names;
  std::size_t start = 0;
  // The <= test still reads an empty tail after a final ';', and empty entries are dropped.
  // "wayland;xcb:opt" gives wayland then xcb, and "" gives no names.
  while (start <= platform.size()) {
    std::size_t end = platform.find(';', start);
    if (end == std::string::npos) end = platform.size();
    std::string entry = platform.substr(start, end - start);
    entry = entry.substr(0, entry.find(':'));
    if (!entry.empty()) names.push_back(entry);
    start = end + 1;
  }
  return names;
}

}  // namespace

DisplayCheck CheckDisplay(int argc, char** argv) {
  const std::string platform = RequestedPlatform(argc, argv);
  std::vector<std::string> candidates = Candidates(platform);
  // When no platform is named, both probes are tried, Wayland first. If neither variable is set,
  // the failure is reported at once.
  if (candidates.empty()) {
    if (Environment("DISPLAY").empty() && Environment("WAYLAND_DISPLAY").empty()) {
      return {false, "no display is set (DISPLAY and WAYLAND_DISPLAY are empty)"};
    }
    candidates = {"wayland", "xcb"};
  }
  std::string reasons;
  for (const std::string& name : candidates) {
    DisplayCheck check;
    if (name == "xcb") {
      check = CheckX();
    } else if (name.rfind("wayland", 0) == 0) {
      check = CheckWayland();
    } else {
      // The first name that is neither xcb nor a wayland variant ends the search as available,
      // even if earlier candidates failed.
      return {true, ""};
    }
    if (check.available) return check;
    // Reasons are joined by " and " in the order tried. With no platform named, a failing Wayland
    // then a failing X give the Wayland reason first.
    reasons += (reasons.empty() ? "" : " and ") + check.reason;
  }
  return {false, reasons};
}

}  // namespace vcl
