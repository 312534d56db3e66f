// The event object on Windows: the system's own event, as CreateEventA makes
// it. A manager signals the very handle the program made with SetEvent, the
// published way to tell a request's completion, and the program waits on it
// with WaitForSingleObject. The same names as on Linux
// (common/event_object.h), so that the program and the managers read alike
// on both systems. Declared here, defined in event_object_windows.cpp, so that
// no header of ours pulls in <windows.h> and its macros (TRUE, INFINITE, ...)
// that would clash with the program's own constants of those names.
#pragma once

#include <chrono>

namespace eventobject {

// Whether the handle names an event this process may signal and wait on.
bool IsEvent(const void* handle);
// A new manual-reset event, not signalled; null when the system has none to give.
void* Create();
bool Close(void* handle);
bool SignalEvent(void* handle);
bool Reset(void* handle);

enum class Wait { Signalled, TimedOut, Failed };

// Waits until the event is signalled or the time has passed; a time of 0
// only looks. `consume` takes the signal (as an auto-reset event does).
Wait WaitFor(void* handle, std::chrono::milliseconds time, bool consume);

}  // namespace eventobject
