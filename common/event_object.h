// The event object of this platform, as the program and its ASPI managers
// share it: what the original platform's CreateEvent, SetEvent, ResetEvent and
// WaitForSingleObject act on. A request that asks its manager to signal an
// event when it ends (SRB_EVENT_NOTIFY) carries the event's handle, and the
// manager, a library of its own, must be able to signal it without calling
// back into the program; so the object is the kernel's, an eventfd, and its
// handle is the descriptor plus one (a handle is never null, a descriptor may
// be 0). Its counter not 0 is "signalled"; reading it empties it.
//
// The program reaches these through its system calls (winapi::CreateEventA and
// the others), a manager through SignalEvent alone. One definition per system,
// chosen by the build: event_object_linux.cpp, event_object_windows.cpp (the
// system's own event, as CreateEventA makes it).
#pragma once

#include <chrono>

namespace eventobject {

// Whether the handle names an event this process may signal and wait on.
bool IsEvent(const void* handle);
// A new manual-reset event, not signalled; null when the system has none to give.
void* Create();
bool Close(void* handle);
// Signals the event; false for a handle that is not one. Safe from any
// thread, also while another waits on it.
bool SignalEvent(void* handle);
// Signals an event this thread has found to be one (IsEvent) a moment ago,
// with nothing between that could have closed it: one system call less than
// SignalEvent, for a manager that ends a request within the call it arrived
// in. Anywhere else, SignalEvent.
bool SignalCheckedEvent(void* handle);
// Back to not signalled.
bool Reset(void* handle);

enum class Wait { Signalled, TimedOut, Failed };

// Waits until the event is signalled or the time has passed; a time of 0
// only looks. `consume` takes the signal (an auto-reset event), so that one
// signal releases one wait.
Wait WaitFor(void* handle, std::chrono::milliseconds time, bool consume);

}  // namespace eventobject
