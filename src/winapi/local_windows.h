// The windows this process registered itself, by socket path. A request for one
// of them is answered in-process: the process's own event loop, which serves
// the socket, cannot run while the same thread waits for the answer.
#pragma once

#include <optional>
#include <string>

#include "winapi/window_protocol.h"

namespace winapi {

void AddLocalWindow(const std::string& socketPath, WindowRequestHandler& handler);
void RemoveLocalWindow(const std::string& socketPath);
// The answer of a window of this process; empty when the path is not ours.
std::optional<std::string> AnswerLocally(const std::string& socketPath, const std::string& request);

}  // namespace winapi
