// A recording stand-in for the system calls, for tests. It records every call
// in order, with its arguments and result as readable text, and answers from
// what the test set up: running copies of the program by title, whether the
// named mutex exists already, the version, the directories, the files that
// DeleteFileA may delete, and in-process "libraries" whose entry points are
// plain functions of the test (an in-process ASPI simulator, for instance).
// Nothing reaches the real system: ExitWindowsEx only records, and so do the
// shutdown inhibitions, taken and released.
//
//   winapi::FakeSystemCalls fake;
//   winapi::ScopedSystemCalls use(fake);
//   fake.AddLibrary(".\\wnaspi32.dll", {{"GetASPI32SupportInfo", &SupportInfo},
//                                       {"SendASPI32Command", &SendCommand}});
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "winapi/winapi.h"

namespace winapi {

// One call as the fake saw it: FindWindowA(null, "ZOV Rembrick") -> window#1.
struct RecordedCall {
  std::string name;
  std::vector<std::string> args;  // strings quoted, null pointers as null
  std::string result;
  std::string ToString() const;
};

// An entry point of a fake library: any function pointer, by name.
struct FakeExport {
  template <class R, class... A>
  FakeExport(std::string exportName, R (*function)(A...))
      : name(std::move(exportName)), procedure(reinterpret_cast<FARPROC>(function)) {}
  std::string name;
  FARPROC procedure;
};

// A copy of the program that runs already, as another process would.
struct FakeRunningCopy {
  std::string title;
  bool iconic = false;
  // Whether it shows a pop-up (a message box) that was active more recently
  // than its window; GetLastActivePopup then answers that pop-up.
  bool showsPopup = false;

  // What the hand-over did to it.
  int restores = 0;
  int raisedWindow = 0;  // SetForegroundWindow on the window itself
  int raisedPopup = 0;   // SetForegroundWindow on its pop-up
};

// What became of the event calls. They are counted, not recorded: the program
// makes several for every command, which would bury the calls a test reads.
struct FakeEventCounts {
  int created = 0;
  int resets = 0;
  int waits = 0;
  int signalled = 0;  // waits that ended with WAIT_OBJECT_0
  int signalledAfterAction = 0;  // of those, the ones since OnNextEventWait's action ran
  int timedOut = 0;   // waits that ended with WAIT_TIMEOUT
};

class FakeSystemCalls : public SystemCalls {
 public:
  FakeSystemCalls();
  ~FakeSystemCalls() override;

  // --- Set-up -----------------------------------------------------------------
  // A running copy whose window FindWindowA finds by `title`, in any case.
  FakeRunningCopy& AddRunningCopy(const std::string& title, bool iconic = false,
                                  bool showsPopup = false);
  // Whether CreateMutexA reports ERROR_ALREADY_EXISTS (another copy made it).
  void SetMutexAlreadyExists(bool exists) { mutexAlreadyExists_ = exists; }
  // Whether CreateMutexA fails (ERROR_ACCESS_DENIED), as the real one does
  // where no directory private to the user can hold the lock.
  void SetMutexCreationFails(bool fails) { mutexCreationFails_ = fails; }
  void SetVersion(DWORD major, DWORD minor, DWORD build = 0,
                  DWORD platform = VER_PLATFORM_WIN32_NT);
  void SetSystemDirectory(std::string directory) { systemDirectory_ = std::move(directory); }
  void SetCurrentDirectory(std::string directory) { currentDirectory_ = std::move(directory); }
  // A file that DeleteFileA may delete. Paths compare as on the original
  // platform: without regard to case, '/' and '\' alike.
  void AddFile(const std::string& path);
  // A library that LoadLibraryA(path) loads (path compared as for files).
  // An entry point not listed is missing; a library not added is missing.
  void AddLibrary(const std::string& path, std::vector<FakeExport> exports);
  // Whether InhibitShutdown holds anything; false answers null, as a machine
  // without logind does.
  void SetShutdownInhibitorAvailable(bool available) { inhibitorAvailable_ = available; }
  // Runs `action` once, at the start of the next WaitForSingleObject, on the
  // thread about to wait: a test can let a manager complete exactly while the
  // program sleeps on its event.
  void OnNextEventWait(std::function<void()> action) { onNextWait_ = std::move(action); }

  // --- What happened ----------------------------------------------------------
  const std::vector<RecordedCall>& Calls() const { return calls_; }
  // The calls by name only, in order; `withLastError` false leaves out
  // GetLastError, which tests rarely care about.
  std::vector<std::string> CallNames(bool withLastError = false) const;
  int CallCount(const std::string& name) const;
  void ClearCalls() { calls_.clear(); }

  const FakeRunningCopy* RunningCopy(const std::string& title) const;
  bool FileExists(const std::string& path) const;
  // The handle LoadLibraryA gives for `path`; null when it was never loaded.
  HMODULE LibraryHandle(const std::string& path) const;
  int LoadCount(HMODULE module) const;
  int FreeCount(HMODULE module) const;
  // Titles registered through RegisterTopLevelWindow that are still registered.
  std::vector<std::string> RegisteredTitles() const;
  // Named mutexes created and not closed.
  std::vector<std::string> OpenMutexes() const;
  // Shutdown inhibitions taken and not released.
  int HeldShutdownInhibitions() const { return heldInhibitions_; }
  const FakeEventCounts& EventCounts() const { return events_; }

  // --- The calls -------------------------------------------------------------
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
  // The real event objects (a manager signals them), counted.
  HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) override;
  BOOL ResetEvent(HANDLE event) override;
  DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;

 private:
  struct Window;
  struct Library;
  struct Mutex;
  class Registration;
  class Inhibition;

  void Record(std::string name, std::vector<std::string> args, std::string result);
  Window* FindWindowByHandle(HWND handle);
  Library* FindLibrary(HMODULE module);
  const Library* FindLibrary(HMODULE module) const;

  std::vector<RecordedCall> calls_;
  DWORD lastError_ = ERROR_SUCCESS;

  std::vector<std::unique_ptr<FakeRunningCopy>> copies_;
  std::vector<std::unique_ptr<Window>> windows_;  // the handles FindWindowA handed out
  std::vector<std::pair<std::string, TopLevelWindow*>> registered_;
  std::shared_ptr<bool> alive_;  // lets registrations outliving the fake do nothing

  bool mutexCreationFails_ = false;
  bool mutexAlreadyExists_ = false;
  std::vector<std::unique_ptr<Mutex>> mutexes_;

  OSVERSIONINFOA version_{};
  std::string systemDirectory_ = "C:\\Windows\\System32";
  std::string currentDirectory_ = "C:\\Burnkit";
  std::vector<std::string> files_;
  std::vector<std::unique_ptr<Library>> libraries_;
  int tokens_ = 0;
  bool inhibitorAvailable_ = true;
  int inhibitionsTaken_ = 0;
  int heldInhibitions_ = 0;
  FakeEventCounts events_;
  std::function<void()> onNextWait_;
  bool actionRan_ = false;
};

}  // namespace winapi
