// The restart of the computer, asked of systemd-logind over the system D-Bus;
// polkit decides whether this user may restart and may ask for a password.
#pragma once

namespace winapi {

// True when logind accepted the request. False, quietly, when there is no
// system bus, no logind on it, no Qt application object to talk through, or
// the request was refused. Never restarts the machine by itself.
bool AskLogindToReboot();

}  // namespace winapi
