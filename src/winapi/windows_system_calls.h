// The system calls on Windows: the system's own functions of those names,
// with these choices of ours:
//
// - Libraries: a relative name (".\wnaspi32.dll", as the program asks on
//   Windows NT) is taken from the program's own directory, never from the
//   directory the process happened to start in, where anybody may have put a
//   DLL of that name; it is loaded by its full path, with the search for its
//   own imports starting in its directory. Process start (PrepareProcess)
//   takes the current directory out of the DLL search order for everything
//   else, and makes the program's directory the current one, so that the
//   program's step that deletes "Wnaspi32.dll" in its current directory
//   names the manager it loaded.
// - A library that the system substitutes (the mapped image is not the file
//   asked for: Wine's own wnaspi32.dll stub, which Wine loads in place of any
//   wnaspi32.dll unless WINEDLLOVERRIDES=wnaspi32=n, and then reports under
//   the name asked for) is let go again: LoadLibraryA fails, and the person
//   is told in one line why there will be no drives and how to start the
//   program instead.
// - DeleteFileA never deletes a module this process has loaded: Windows
//   itself refuses to delete a mapped image, and Wine does not always, so the
//   refusal is made here (ERROR_ACCESS_DENIED) and a completed update leaves
//   the installation whole on both.
// - Window hand-over: ShowWindowAsync on the other copy's window, so that a
//   copy that has stopped answering cannot hold this one; FindWindowA and the
//   rest answer at once on Windows, so LimitWindowRequests has nothing to bound.
// - RegisterTopLevelWindow gives the toolkit's application window its title
//   (TopLevelWindow::TakeTitle): the system finds windows by title itself.
// - InhibitShutdown: SetThreadExecutionState keeps the computer from sleeping
//   while the object lives. Windows offers no hold on a shutdown that a
//   program without a window of its own could take; the window's toolkit
//   answers the system's query at shutdown.
#pragma once

#include <functional>
#include <string>

#include "winapi/winapi.h"

namespace winapi {

class WindowsSystemCalls : public SystemCalls {
 public:
  HWND FindWindowA(const char* className, const char* windowName) override;
  HWND GetLastActivePopup(HWND window) override;
  BOOL IsIconic(HWND window) override;
  BOOL ShowWindow(HWND window, int command) override;
  BOOL SetForegroundWindow(HWND window) override;
  std::unique_ptr<TitleRegistration> RegisterTopLevelWindow(const std::string& title,
                                                            TopLevelWindow& window) override;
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
};

// The text that names a substituted manager and the fix.
std::string SubstituteManagerText(const std::string& asked, bool wine);

// Where that text goes (tests); unset: a message box and standard error.
void SetSubstituteManagerNotice(std::function<void(const std::string&)> notice);

// The directory of the running program, without a trailing backslash; empty
// when the system does not tell.
std::string ProgramDirectory();

// At process start, before anything is loaded: the current directory leaves
// the DLL search order, paths the person gave in the environment
// (BURNKIT_SIM_CONFIG, BURNKIT_SIM_TRACE, BURNKIT_SPTI_TRACE) become absolute, and the program's
// own directory becomes the current one. Returns why it could not, empty when
// it did.
std::string PrepareProcess();

}  // namespace winapi
