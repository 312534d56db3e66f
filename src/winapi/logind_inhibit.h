// Sleep and shutdown held off through systemd-logind's inhibitor locks, asked
// for over the system D-Bus.
#pragma once

#include <string>

namespace winapi {

// What the lock holds off and how: shutdown and reboot, suspend and
// hibernation, and the idle action, all blocked (not merely delayed).
inline constexpr char kInhibitWhat[] = "shutdown:sleep:idle";
inline constexpr char kInhibitMode[] = "block";

// A new descriptor that holds the lock until it is closed (close-on-exec, so
// that no child keeps it), or -1, quietly, when there is no system bus, no
// logind on it, no Qt application object to talk through, or logind refused.
int AskLogindToInhibitShutdown(const std::string& who, const std::string& why);

}  // namespace winapi
