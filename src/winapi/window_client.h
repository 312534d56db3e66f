// The side of a copy that asks a running copy for something: plain POSIX, since
// the asking copy has no event loop yet. Every exchange is bounded by a short
// time-out, so a running copy that hangs cannot hang the one that asks.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "winapi/window_protocol.h"

namespace winapi {

// Long enough for a busy copy (its event loop also runs between the commands
// it sends to drives), short enough that a hung one costs the user little.
inline constexpr std::chrono::milliseconds kWindowRequestTimeout{1500};

// Sends one request to the copy listening on `socketPath` and returns its reply
// line; empty when nobody answers in time, the socket is stale, or it does not
// belong to this user. A copy registered by this very process is answered
// directly, since its event loop cannot run while we wait.
std::optional<std::string> ExchangeWithWindow(const std::string& socketPath,
                                              const std::string& request,
                                              std::chrono::milliseconds timeout = kWindowRequestTimeout);

// What the running copy registered under `title` did for other copies: how
// often it was asked whether it is minimised, restored and raised, and what it
// raised last. Empty when no copy answers. Meant for tests that check a
// hand-over from outside.
std::optional<RunningCopyStatus> QueryRunningCopy(const std::string& title);

}  // namespace winapi
