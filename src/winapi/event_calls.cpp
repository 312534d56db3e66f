// The event calls: the system's event object behind each handle
// (common/event_object.h), the same for the real system calls and the fake,
// since a manager that the program loads signals the very object.
#include "winapi/winapi.h"

#include "common/event_object.h"

namespace winapi {

HANDLE SystemCalls::CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
  (void)attributes;
  // A named or auto-reset event would need a record of its own per handle;
  // nothing in the program asks for one.
  if (name != nullptr || manualReset == FALSE) return nullptr;
  HANDLE event = eventobject::Create();
  if (event != nullptr && initialState != FALSE) eventobject::SignalEvent(event);
  return event;
}

BOOL SystemCalls::SetEvent(HANDLE event) { return eventobject::SignalEvent(event) ? TRUE : FALSE; }

BOOL SystemCalls::ResetEvent(HANDLE event) { return eventobject::Reset(event) ? TRUE : FALSE; }

DWORD SystemCalls::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  // INFINITE as a day at a time: the wait ends only when the event is signalled.
  constexpr std::chrono::milliseconds kLongest{24L * 60 * 60 * 1000};
  for (;;) {
    const auto time = milliseconds == INFINITE ? kLongest : std::chrono::milliseconds(milliseconds);
    switch (eventobject::WaitFor(object, time, false)) {
      case eventobject::Wait::Signalled: return WAIT_OBJECT_0;
      case eventobject::Wait::Failed: return WAIT_FAILED;
      case eventobject::Wait::TimedOut:
        if (milliseconds != INFINITE) return WAIT_TIMEOUT;
        break;
    }
  }
}

}  // namespace winapi
