#include "common/event_object.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace eventobject {

bool IsEvent(const void* handle) {
  // The kind of object behind the handle, as the system's object manager
  // names it: a file or a thread handed over as an event is refused before
  // anything is done to it.
  if (handle == nullptr) return false;
  alignas(8) unsigned char buffer[512];
  ULONG length = 0;
  if (::NtQueryObject(const_cast<void*>(handle), ObjectTypeInformation, buffer, sizeof buffer, &length) != 0)
    return false;
  const auto* type = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer);
  static constexpr wchar_t kEvent[] = L"Event";
  constexpr std::size_t kLetters = sizeof kEvent / sizeof kEvent[0] - 1;
  return type->TypeName.Length == kLetters * sizeof(wchar_t) && type->TypeName.Buffer != nullptr &&
         std::equal(kEvent, kEvent + kLetters, type->TypeName.Buffer);
}

void* Create() { return ::CreateEventA(nullptr, TRUE, FALSE, nullptr); }

bool Close(void* handle) { return IsEvent(handle) && ::CloseHandle(handle) != 0; }

bool SignalEvent(void* handle) { return IsEvent(handle) && SignalCheckedEvent(handle); }

bool SignalCheckedEvent(void* handle) { return ::SetEvent(handle) != 0; }

bool Reset(void* handle) { return IsEvent(handle) && ::ResetEvent(handle) != 0; }

Wait WaitFor(void* handle, std::chrono::milliseconds time, bool consume) {
  if (!IsEvent(handle)) return Wait::Failed;
  // Below INFINITE, which would never end; a longer wait is the caller's loop.
  const auto limited = std::clamp<std::int64_t>(time.count(), 0, INFINITE - 1);
  switch (::WaitForSingleObject(handle, static_cast<DWORD>(limited))) {
    case WAIT_OBJECT_0:
      // A manual-reset event stays signalled; taking the signal is resetting it.
      if (consume) ::ResetEvent(handle);
      return Wait::Signalled;
    case WAIT_TIMEOUT: return Wait::TimedOut;
    default: return Wait::Failed;
  }
}

}  // namespace eventobject
