// The system calls the program makes, behind one small interface so that the
// real Linux implementation and the recording fake used by tests are
// interchangeable. Names, argument orders and results keep the meanings the
// program's code was written against; what each call does on Linux is
// documented at the real implementation.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace winapi {

using BOOL = int;
using UINT = unsigned int;
using DWORD = std::uint32_t;
using HANDLE = void*;
struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;
using FARPROC = void (*)();

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD MAX_PATH = 260;

inline constexpr int SW_RESTORE = 9;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr DWORD TOKEN_ADJUST_PRIVILEGES = 0x0020;
inline constexpr DWORD TOKEN_QUERY = 0x0008;
inline constexpr DWORD SE_PRIVILEGE_ENABLED = 0x00000002;
inline constexpr UINT EWX_REBOOT = 0x00000002;
inline constexpr UINT EWX_FORCE = 0x00000004;
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
inline constexpr DWORD ERROR_NO_SUCH_PRIVILEGE = 1313;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
inline constexpr char SE_SHUTDOWN_NAME[] = "SeShutdownPrivilege";
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 0x102;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOA) == 148);

struct LUID {
  DWORD LowPart;
  std::int32_t HighPart;
};
struct LUID_AND_ATTRIBUTES {
  LUID Luid;
  DWORD Attributes;
};
struct TOKEN_PRIVILEGES {
  DWORD PrivilegeCount;
  LUID_AND_ATTRIBUTES Privileges[1];
};

// What a program's top-level window offers to another copy that finds it by its
// title: the toolkit that owns the window implements it.
class TopLevelWindow {
 public:
  virtual ~TopLevelWindow() = default;
  virtual bool IsMinimized() = 0;
  virtual void Restore() = 0;
  // Restore and raise the window that was active last: the main window or the
  // message box it shows.
  virtual void RaiseLastActivePopup() = 0;
  // The caption of the window that RaiseLastActivePopup would raise now. The
  // copy that is asked to come forward reports it, so that what came forward
  // can be checked from outside; empty when the toolkit does not tell.
  virtual std::string LastActivePopupCaption() { return {}; }
  // Where the system itself finds windows by their title (Windows), the
  // toolkit gives its application window the title here, and the system's
  // own window calls do the rest; elsewhere nothing calls it.
  virtual void TakeTitle(const std::string& title) { (void)title; }
};

// Keeps a title registered while it lives.
class TitleRegistration {
 public:
  virtual ~TitleRegistration() = default;
};

// Keeps sleep and shutdown held off while it lives (InhibitShutdown).
class ShutdownInhibition {
 public:
  virtual ~ShutdownInhibition() = default;
};

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // Top-level windows and the hand-over of the foreground.
  virtual HWND FindWindowA(const char* className, const char* windowName) = 0;
  virtual HWND GetLastActivePopup(HWND window) = 0;
  virtual BOOL IsIconic(HWND window) = 0;
  virtual BOOL ShowWindow(HWND window, int command) = 0;
  virtual BOOL SetForegroundWindow(HWND window) = 0;
  // Makes a top-level window findable by FindWindowA under its title (compared
  // without regard to case) for as long as the registration lives.
  virtual std::unique_ptr<TitleRegistration> RegisterTopLevelWindow(const std::string& title,
                                                                    TopLevelWindow& window) = 0;
  // The window calls above ask the other copy's process, which may be too busy
  // to answer. Until cleared (nullopt), every one of them ends by `deadline`
  // at the latest, and one made after it fails at once with ERROR_TIMEOUT, so
  // that a copy waiting for another can bound its whole wait. Where the calls
  // answer at once (the fake), there is nothing to bound.
  virtual void LimitWindowRequests(std::optional<std::chrono::steady_clock::time_point> deadline) {
    (void)deadline;
  }

  // A named system-wide object created atomically: the second creator gets the
  // object too, and GetLastError() then answers ERROR_ALREADY_EXISTS.
  virtual HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name) = 0;
  virtual BOOL CloseHandle(HANDLE object) = 0;
  virtual DWORD GetLastError() = 0;

  // Version, directories, libraries and files.
  virtual BOOL GetVersionExA(OSVERSIONINFOA* info) = 0;
  virtual UINT GetSystemDirectoryA(char* buffer, UINT size) = 0;
  virtual DWORD GetCurrentDirectoryA(DWORD size, char* buffer) = 0;
  virtual HMODULE LoadLibraryA(const char* fileName) = 0;
  virtual FARPROC GetProcAddress(HMODULE module, const char* procName) = 0;
  virtual BOOL FreeLibrary(HMODULE module) = 0;
  virtual BOOL DeleteFileA(const char* fileName) = 0;

  // Privileges and the restart of the computer.
  virtual HANDLE GetCurrentProcess() = 0;
  virtual BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) = 0;
  virtual BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) = 0;
  virtual BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                                     DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                                     DWORD* returnLength) = 0;
  virtual BOOL ExitWindowsEx(UINT flags, DWORD reason) = 0;

  // Event objects: the system's own (common/event_object.h; an eventfd on Linux), so
  // that an ASPI manager signals one that the program made. Unnamed and
  // manual-reset only (signalled until ResetEvent), which is all the program
  // asks for; any other is refused with null. WaitForSingleObject waits up to `milliseconds`
  // (INFINITE: without end) and answers WAIT_OBJECT_0, WAIT_TIMEOUT or
  // WAIT_FAILED (a handle that is no event). Every implementation acts on the
  // kernel's object, so these are not pure: a fake only looks on.
  virtual HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
  virtual BOOL SetEvent(HANDLE event);
  virtual BOOL ResetEvent(HANDLE event);
  virtual DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

  // Holds off sleep, shutdown and idle for as long as the returned object
  // lives; `who` and `why` are what a person who tries to shut down is told.
  // Null when nothing can hold them (no system bus, no logind, the request
  // refused): that is not an error, and the caller goes on without.
  virtual std::unique_ptr<ShutdownInhibition> InhibitShutdown(const std::string& who, const std::string& why) = 0;
};

// The implementation in force for the process: the real one unless a test put
// a fake in place. Never null.
SystemCalls& Sys();
// Puts an implementation in place and returns the previous one; nullptr
// restores the real implementation.
SystemCalls* SetSystemCalls(SystemCalls* calls);

// Puts an implementation in place for the life of the guard, then restores the
// one that was in force before.
class ScopedSystemCalls {
 public:
  explicit ScopedSystemCalls(SystemCalls& calls) : previous_(SetSystemCalls(&calls)) {}
  ~ScopedSystemCalls() { SetSystemCalls(previous_); }
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;

 private:
  SystemCalls* previous_;
};

// Bounds the window calls for the life of the guard (see LimitWindowRequests).
class ScopedWindowRequestLimit {
 public:
  explicit ScopedWindowRequestLimit(std::chrono::steady_clock::time_point deadline) {
    Sys().LimitWindowRequests(deadline);
  }
  ~ScopedWindowRequestLimit() { Sys().LimitWindowRequests(std::nullopt); }
  ScopedWindowRequestLimit(const ScopedWindowRequestLimit&) = delete;
  ScopedWindowRequestLimit& operator=(const ScopedWindowRequestLimit&) = delete;
};

// The calls by their own names, as the program's code makes them.
inline HWND FindWindowA(const char* c, const char* w) { return Sys().FindWindowA(c, w); }
inline HWND GetLastActivePopup(HWND w) { return Sys().GetLastActivePopup(w); }
inline BOOL IsIconic(HWND w) { return Sys().IsIconic(w); }
inline BOOL ShowWindow(HWND w, int c) { return Sys().ShowWindow(w, c); }
inline BOOL SetForegroundWindow(HWND w) { return Sys().SetForegroundWindow(w); }
inline HANDLE CreateMutexA(void* a, BOOL o, const char* n) { return Sys().CreateMutexA(a, o, n); }
inline BOOL CloseHandle(HANDLE h) { return Sys().CloseHandle(h); }
inline DWORD GetLastError() { return Sys().GetLastError(); }
inline BOOL GetVersionExA(OSVERSIONINFOA* i) { return Sys().GetVersionExA(i); }
inline UINT GetSystemDirectoryA(char* b, UINT s) { return Sys().GetSystemDirectoryA(b, s); }
inline DWORD GetCurrentDirectoryA(DWORD s, char* b) { return Sys().GetCurrentDirectoryA(s, b); }
inline HMODULE LoadLibraryA(const char* f) { return Sys().LoadLibraryA(f); }
inline FARPROC GetProcAddress(HMODULE m, const char* p) { return Sys().GetProcAddress(m, p); }
inline BOOL FreeLibrary(HMODULE m) { return Sys().FreeLibrary(m); }
inline BOOL DeleteFileA(const char* f) { return Sys().DeleteFileA(f); }
inline HANDLE GetCurrentProcess() { return Sys().GetCurrentProcess(); }
inline BOOL OpenProcessToken(HANDLE p, DWORD a, HANDLE* t) { return Sys().OpenProcessToken(p, a, t); }
inline BOOL LookupPrivilegeValueA(const char* s, const char* n, LUID* l) {
  return Sys().LookupPrivilegeValueA(s, n, l);
}
inline BOOL AdjustTokenPrivileges(HANDLE t, BOOL d, TOKEN_PRIVILEGES* n, DWORD b, TOKEN_PRIVILEGES* p,
                                  DWORD* r) {
  return Sys().AdjustTokenPrivileges(t, d, n, b, p, r);
}
inline BOOL ExitWindowsEx(UINT f, DWORD r) { return Sys().ExitWindowsEx(f, r); }
inline HANDLE CreateEventA(void* a, BOOL m, BOOL i, const char* n) { return Sys().CreateEventA(a, m, i, n); }
inline BOOL SetEvent(HANDLE e) { return Sys().SetEvent(e); }
inline BOOL ResetEvent(HANDLE e) { return Sys().ResetEvent(e); }
inline DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return Sys().WaitForSingleObject(h, ms); }

}  // namespace winapi
