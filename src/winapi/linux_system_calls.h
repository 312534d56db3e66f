// The system calls on Linux. What each one means here:
//
// - Windows by title: a running copy listens on a per-user local socket named
//   after its application title (folded to lower case); FindWindowA finds it
//   when it answers there. The hand-over requests (IsIconic, ShowWindow with
//   SW_RESTORE, SetForegroundWindow) are lines of a tiny protocol, each with a
//   short time-out, cut shorter by a deadline set with LimitWindowRequests.
//   See window_protocol.h.
// - CreateMutexA: a per-user flock that lives as long as the handle or the
//   process.
// - Libraries: dlopen/dlsym/dlclose on the file that the original platform's
//   path names (backslashes, names in any case), never a bare name. A file
//   that another user could have changed is not loaded (trusted_library.h):
//   one line on standard error names it and says why, and the call fails
//   with ERROR_ACCESS_DENIED, so the program goes on as without a manager.
//   What is loaded is the descriptor that was checked (/proc/self/fd/N),
//   never the path resolved a second time.
// - GetVersionExA: a fixed answer, Windows NT 6.1 build 7601, so that the
//   program takes the ASPI manager from the current directory whatever kernel
//   this is.
// - GetSystemDirectoryA: "C:\Windows\System32", which names nothing here:
//   nothing is ever loaded from it.
// - Privileges: there are none to adjust; the token calls succeed and do
//   nothing. Whether the user may restart is polkit's decision at the restart.
// - ExitWindowsEx with EWX_REBOOT: logind's Reboot over the system D-Bus,
//   interactive so that polkit may ask for a password. EWX_FORCE adds nothing:
//   the restart ends every session's programs anyway. Without a system bus or
//   logind nothing happens and FALSE comes back. There is no other way to
//   restart here; never a reboot system call.
// - InhibitShutdown: a logind inhibitor lock ("shutdown:sleep:idle", mode
//   "block") over the system D-Bus. logind hands back a file descriptor and
//   holds the lock until every copy of it is closed, so the lock ends with the
//   returned object, and also when the process dies however it dies. Without
//   a system bus, logind or its consent nothing is held and null comes back.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "winapi/named_mutex.h"
#include "winapi/winapi.h"

namespace winapi {

inline constexpr DWORD kAnsweredMajorVersion = 6;
inline constexpr DWORD kAnsweredMinorVersion = 1;
inline constexpr DWORD kAnsweredBuildNumber = 7601;
inline constexpr char kAnsweredSystemDirectory[] = "C:\\Windows\\System32";

class LinuxSystemCalls : public SystemCalls {
 public:
  HWND FindWindowA(const char* className, const char* windowName) override;
  HWND GetLastActivePopup(HWND window) override;
  BOOL IsIconic(HWND window) override;
  BOOL ShowWindow(HWND window, int command) override;
  BOOL SetForegroundWindow(HWND window) override;
  std::unique_ptr<TitleRegistration> RegisterTopLevelWindow(const std::string& title,
                                                            TopLevelWindow& window) override;
  void LimitWindowRequests(std::optional<std::chrono::steady_clock::time_point> deadline) override;

  HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name) override;
  BOOL CloseHandle(HANDLE object) override;
  DWORD GetLastError() override;

  BOOL GetVersionExA(OSVERSIONINFOA* info) override;
  UINT GetSystemDirectoryA(char* buffer, UINT size) override;
  DWORD GetCurrentDirectoryA(DWORD size, char* buffer) override;
  HMODULE LoadLibraryA(const char* fileName) override;
  FARPROC GetProcAddress(HMODULE module, const char* procName) override;
  BOOL FreeLibrary(HMODULE module) override;
  BOOL DeleteFileA(const char* fileName) override;

  HANDLE GetCurrentProcess() override;
  BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) override;
  BOOL LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) override;
  BOOL AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                             DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                             DWORD* returnLength) override;
  BOOL ExitWindowsEx(UINT flags, DWORD reason) override;
  std::unique_ptr<ShutdownInhibition> InhibitShutdown(const std::string& who, const std::string& why) override;

 private:
  // A window of a running copy: its socket, and whether the handle stands for
  // the window itself or for its last active pop-up.
  struct RemoteWindow {
    std::string socketPath;
    bool popup = false;
  };

  HWND WindowHandle(const std::string& socketPath, bool popup);
  const RemoteWindow* Window(HWND handle);
  // One request to the window's copy within the time limits; the reply, or
  // empty with lastError set.
  std::optional<std::string> Exchange(const std::string& socketPath, const char* request);
  BOOL Ask(HWND window, const char* request);
  BOOL Fail(DWORD error);

  // Handles stay valid for the life of the process, as window handles of a
  // live window do; one per window and kind, so they do not pile up.
  std::mutex guard_;
  std::map<std::pair<std::string, bool>, std::unique_ptr<RemoteWindow>> windows_;
  std::map<HANDLE, std::unique_ptr<NamedMutex>> mutexes_;
  // A library handed out by LoadLibraryA: its loads not yet freed, and the
  // descriptor whose /proc/self/fd name the dynamic loader knows it by.
  struct LoadedLibrary {
    int loads = 0;
    int descriptor = -1;
  };
  std::map<HMODULE, LoadedLibrary> libraries_;  // by dlopen handle
  std::optional<std::chrono::steady_clock::time_point> windowRequestDeadline_;
};

}  // namespace winapi
