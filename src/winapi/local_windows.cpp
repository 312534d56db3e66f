#include "winapi/local_windows.h"

#include <map>
#include <mutex>

namespace winapi {

namespace {

// Recursive: answering calls into the window, which may register or drop a
// title of its own while it reacts.
std::recursive_mutex& Guard() {
  static std::recursive_mutex guard;
  return guard;
}

std::map<std::string, WindowRequestHandler*>& Windows() {
  static std::map<std::string, WindowRequestHandler*> windows;
  return windows;
}

}  // namespace

void AddLocalWindow(const std::string& socketPath, WindowRequestHandler& handler) {
  std::lock_guard lock(Guard());
  Windows()[socketPath] = &handler;
}

void RemoveLocalWindow(const std::string& socketPath) {
  std::lock_guard lock(Guard());
  Windows().erase(socketPath);
}

std::optional<std::string> AnswerLocally(const std::string& socketPath, const std::string& request) {
  // Held while answering, so the registration cannot go away meanwhile.
  std::lock_guard lock(Guard());
  auto found = Windows().find(socketPath);
  if (found == Windows().end()) return std::nullopt;
  return found->second->Answer(request);
}

}  // namespace winapi
