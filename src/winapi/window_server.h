// The side of a running copy: its window title, registered as a local socket
// that the Qt event loop serves (also inside modal message boxes, which run
// their own loop), answering other copies through a WindowRequestHandler.
#pragma once

#include <memory>
#include <string>

#include "winapi/winapi.h"

namespace winapi {

// Listens under `title` in this user's private directory for as long as the
// returned registration lives. A socket left behind by a copy that died is
// replaced; a live copy's socket is never taken over (the registration then
// registers nothing). Other processes are answered by the Qt event loop of the
// calling thread; without a Qt application object only this process finds it.
std::unique_ptr<TitleRegistration> ListenAsWindow(const std::string& title, TopLevelWindow& window);

}  // namespace winapi
