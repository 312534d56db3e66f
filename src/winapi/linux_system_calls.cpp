#include "winapi/linux_system_calls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include "winapi/conventions.h"
#include "winapi/logind_inhibit.h"
#include "winapi/logind_reboot.h"
#include "winapi/object_names.h"
#include "winapi/trusted_library.h"
#include "winapi/window_client.h"
#include "winapi/window_protocol.h"
#include "winapi/window_server.h"
#include "winapi/windows_path.h"

namespace winapi {

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// The one access token that the privilege calls pretend to open.
HANDLE ProcessTokenHandle() {
  static char token;
  return &token;
}

}  // namespace

BOOL LinuxSystemCalls::Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

// --- Windows by title -------------------------------------------------------

HWND LinuxSystemCalls::WindowHandle(const std::string& socketPath, bool popup) {
  std::lock_guard lock(guard_);
  auto& window = windows_[{socketPath, popup}];
  if (!window) window = std::make_unique<RemoteWindow>(RemoteWindow{socketPath, popup});
  return reinterpret_cast<HWND>(window.get());
}

const LinuxSystemCalls::RemoteWindow* LinuxSystemCalls::Window(HWND handle) {
  std::lock_guard lock(guard_);
  for (const auto& [key, window] : windows_) {
    if (reinterpret_cast<HWND>(window.get()) == handle) return window.get();
  }
  return nullptr;
}

HWND LinuxSystemCalls::FindWindowA(const char* className, const char* windowName) {
  // Running copies are known by title only: a class name, or no title, finds
  // nothing here.
  if (className != nullptr || windowName == nullptr) {
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  auto path = WindowSocketPath(windowName);
  if (!path) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  auto reply = Exchange(*path, kRequestHello);
  if (!reply) return nullptr;
  if (reply->rfind("ok ", 0) != 0) {
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  lastError = ERROR_SUCCESS;
  return WindowHandle(*path, false);
}

HWND LinuxSystemCalls::GetLastActivePopup(HWND window) {
  const RemoteWindow* found = Window(window);
  if (found == nullptr) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  // Which window that is, the running copy decides when it is raised.
  return WindowHandle(found->socketPath, true);
}

std::optional<std::string> LinuxSystemCalls::Exchange(const std::string& socketPath, const char* request) {
  std::chrono::milliseconds timeout = kWindowRequestTimeout;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  {
    std::lock_guard lock(guard_);
    deadline = windowRequestDeadline_;
  }
  if (deadline) {
    // Rounded up, so that an exchange cut short by the deadline ends at it,
    // never a fraction of a millisecond before.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      lastError = ERROR_TIMEOUT;
      return std::nullopt;
    }
    timeout = std::min(timeout, left);
  }
  auto reply = ExchangeWithWindow(socketPath, request, timeout);
  if (!reply) {
    // An exchange that ran into the deadline was cut short, not refused.
    const bool pastDeadline = deadline && std::chrono::steady_clock::now() >= *deadline;
    lastError = pastDeadline ? ERROR_TIMEOUT : ERROR_FILE_NOT_FOUND;
  }
  return reply;
}

void LinuxSystemCalls::LimitWindowRequests(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard lock(guard_);
  windowRequestDeadline_ = deadline;
}

BOOL LinuxSystemCalls::Ask(HWND window, const char* request) {
  const RemoteWindow* found = Window(window);
  if (found == nullptr) return Fail(ERROR_INVALID_HANDLE);
  auto reply = Exchange(found->socketPath, request);
  if (!reply) return FALSE;
  if (reply->rfind("ok", 0) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  lastError = ERROR_SUCCESS;
  return *reply == "ok 0" ? FALSE : TRUE;
}

BOOL LinuxSystemCalls::IsIconic(HWND window) { return Ask(window, kRequestIconic); }

BOOL LinuxSystemCalls::ShowWindow(HWND window, int command) {
  // Restoring is the one thing another copy is ever asked to show.
  if (command != SW_RESTORE) return Fail(ERROR_NOT_SUPPORTED);
  return Ask(window, kRequestRestore);
}

BOOL LinuxSystemCalls::SetForegroundWindow(HWND window) { return Ask(window, kRequestRaise); }

std::unique_ptr<TitleRegistration> LinuxSystemCalls::RegisterTopLevelWindow(const std::string& title,
                                                                            TopLevelWindow& window) {
  return ListenAsWindow(title, window);
}

// --- Named objects ------------------------------------------------------------

HANDLE LinuxSystemCalls::CreateMutexA(void*, BOOL, const char* name) {
  MutexCreation created = CreateNamedMutex(name);
  lastError = created.error;
  if (!created.mutex) {
    // The program's one named mutex keeps a second copy away; the person
    // must learn why it cannot be had, and what to do.
    std::fprintf(stderr,
                 "burnkit: the lock %s, which keeps a second copy away, cannot be made: %s\n",
                 name, created.problem.c_str());
    return nullptr;
  }
  HANDLE handle = created.mutex.get();
  std::lock_guard lock(guard_);
  mutexes_[handle] = std::move(created.mutex);
  return handle;
}

BOOL LinuxSystemCalls::CloseHandle(HANDLE object) {
  if (object == ProcessTokenHandle() || object == CurrentProcessPseudoHandle()) {
    lastError = ERROR_SUCCESS;
    return TRUE;
  }
  std::lock_guard lock(guard_);
  if (mutexes_.erase(object) == 0) return Fail(ERROR_INVALID_HANDLE);
  lastError = ERROR_SUCCESS;
  return TRUE;
}

DWORD LinuxSystemCalls::GetLastError() { return lastError; }

// --- Version and directories ---------------------------------------------------

BOOL LinuxSystemCalls::GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  info->dwMajorVersion = kAnsweredMajorVersion;
  info->dwMinorVersion = kAnsweredMinorVersion;
  info->dwBuildNumber = kAnsweredBuildNumber;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
  lastError = ERROR_SUCCESS;
  return TRUE;
}

UINT LinuxSystemCalls::GetSystemDirectoryA(char* buffer, UINT size) {
  lastError = ERROR_SUCCESS;
  return CopyTextOut<UINT>(kAnsweredSystemDirectory, buffer, size);
}

DWORD LinuxSystemCalls::GetCurrentDirectoryA(DWORD size, char* buffer) {
  if (buffer == nullptr && size != 0) {
    Fail(ERROR_INVALID_PARAMETER);
    return 0;
  }
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) {
    Fail(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::string directory = cwd;
  std::free(cwd);
  // A backslash inside a name would be read back as a separator, and a file
  // path built on this directory would name a file elsewhere.
  if (directory.find('\\') != std::string::npos) {
    Fail(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  lastError = ERROR_SUCCESS;
  return CopyTextOut<DWORD>(directory, buffer, size);
}

// --- Libraries and files --------------------------------------------------------

HMODULE LinuxSystemCalls::LoadLibraryA(const char* fileName) {
  auto path = ResolveWindowsPath(fileName);
  if (!path) {
    lastError = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // Loading runs the library's code with this user's rights, and the
  // current directory it usually comes from may be anybody's.
  TrustedLibrary trusted = OpenTrustedLibrary(*path, ::geteuid());
  if (!trusted.refusal.empty()) {
    std::fprintf(stderr, "burnkit: refusing to load %s: %s\n", AbsolutePath(*path).c_str(), trusted.refusal.c_str());
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  if (!trusted.file.Valid()) {
    lastError = trusted.error == ENOENT || trusted.error == ENOTDIR ? ERROR_MOD_NOT_FOUND : ERROR_ACCESS_DENIED;
    return nullptr;
  }
  // The file that was checked, by its descriptor: the path, resolved again,
  // could lead elsewhere by now. An absolute name, so dlopen searches nowhere;
  // a library already loaded from the same file is found by its inode.
  const std::string opened = "/proc/self/fd/" + std::to_string(trusted.file.Get());
  void* library = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    lastError = ERROR_BAD_EXE_FORMAT;
    return nullptr;
  }
  auto module = reinterpret_cast<HMODULE>(library);
  std::lock_guard lock(guard_);
  LoadedLibrary& loaded = libraries_[module];
  // The loader knows a library by the name it was first loaded by, and takes
  // that name for that library again: the descriptor behind the name stays
  // open while the library is loaded, so that its number, and so the name,
  // cannot come to mean another file. A later load of the same file was found
  // by its inode; its own descriptor closes here.
  if (loaded.loads++ == 0) loaded.descriptor = trusted.file.Release();
  lastError = ERROR_SUCCESS;
  return module;
}

FARPROC LinuxSystemCalls::GetProcAddress(HMODULE module, const char* procName) {
  {
    std::lock_guard lock(guard_);
    if (libraries_.count(module) == 0) {
      lastError = ERROR_INVALID_HANDLE;
      return nullptr;
    }
  }
  // Values below 64 Ki are ordinals on the original platform, not names.
  if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    lastError = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  void* symbol = ::dlsym(reinterpret_cast<void*>(module), procName);
  if (symbol == nullptr) {
    lastError = ERROR_PROC_NOT_FOUND;
    return nullptr;
  }
  FARPROC procedure = nullptr;
  static_assert(sizeof procedure == sizeof symbol);
  std::memcpy(&procedure, &symbol, sizeof procedure);
  lastError = ERROR_SUCCESS;
  return procedure;
}

BOOL LinuxSystemCalls::FreeLibrary(HMODULE module) {
  std::lock_guard lock(guard_);
  auto loaded = libraries_.find(module);
  // Only what LoadLibraryA handed out may reach dlclose.
  if (loaded == libraries_.end()) return Fail(ERROR_INVALID_HANDLE);
  if (--loaded->second.loads > 0) {
    ::dlclose(reinterpret_cast<void*>(module));
    lastError = ERROR_SUCCESS;
    return TRUE;
  }
  const int descriptor = loaded->second.descriptor;
  libraries_.erase(loaded);
  ::dlclose(reinterpret_cast<void*>(module));
  // A library may stay in the process after its last dlclose (one that asks
  // to, or one that another part of the process loaded too). Its name must
  // then never lead to another file: its descriptor stays open for good.
  const std::string name = "/proc/self/fd/" + std::to_string(descriptor);
  if (void* resident = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(resident);
  } else {
    ::close(descriptor);
  }
  lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL LinuxSystemCalls::DeleteFileA(const char* fileName) {
  auto path = ResolveWindowsPath(fileName);
  if (!path) return Fail(ERROR_FILE_NOT_FOUND);
  struct stat info {};
  if (::lstat(path->c_str(), &info) != 0) return Fail(ERROR_FILE_NOT_FOUND);
  if (S_ISDIR(info.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(path->c_str()) != 0) return Fail(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  lastError = ERROR_SUCCESS;
  return TRUE;
}

// --- Privileges and the restart ---------------------------------------------------

HANDLE LinuxSystemCalls::GetCurrentProcess() { return CurrentProcessPseudoHandle(); }

BOOL LinuxSystemCalls::OpenProcessToken(HANDLE process, DWORD, HANDLE* token) {
  if (token == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (process != CurrentProcessPseudoHandle()) return Fail(ERROR_INVALID_HANDLE);
  *token = ProcessTokenHandle();
  lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL LinuxSystemCalls::LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) {
  if (name == nullptr || luid == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Only this computer, and only the privilege the program asks for.
  if (systemName != nullptr && systemName[0] != '\0') return Fail(ERROR_NOT_SUPPORTED);
  if (std::strcmp(name, SE_SHUTDOWN_NAME) != 0) return Fail(ERROR_NO_SUCH_PRIVILEGE);
  luid->LowPart = kShutdownPrivilegeLuid;
  luid->HighPart = 0;
  lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL LinuxSystemCalls::AdjustTokenPrivileges(HANDLE token, BOOL, TOKEN_PRIVILEGES*, DWORD,
                                             TOKEN_PRIVILEGES*, DWORD* returnLength) {
  if (token != ProcessTokenHandle()) return Fail(ERROR_INVALID_HANDLE);
  if (returnLength != nullptr) *returnLength = 0;
  lastError = ERROR_SUCCESS;
  return TRUE;
}

BOOL LinuxSystemCalls::ExitWindowsEx(UINT flags, DWORD) {
  // Restarting is the one thing the program asks for; logging off or powering
  // off is not offered.
  if ((flags & EWX_REBOOT) == 0) return Fail(ERROR_NOT_SUPPORTED);
  if (!AskLogindToReboot()) return Fail(ERROR_NOT_SUPPORTED);
  lastError = ERROR_SUCCESS;
  return TRUE;
}

namespace {

// The descriptor logind handed out: the lock lasts as long as it is open.
class LogindInhibition final : public ShutdownInhibition {
 public:
  explicit LogindInhibition(int fd) : fd_(fd) {}
  ~LogindInhibition() override { ::close(fd_); }
  LogindInhibition(const LogindInhibition&) = delete;
  LogindInhibition& operator=(const LogindInhibition&) = delete;

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<ShutdownInhibition> LinuxSystemCalls::InhibitShutdown(const std::string& who, const std::string& why) {
  const int fd = AskLogindToInhibitShutdown(who, why);
  if (fd < 0) return nullptr;
  return std::make_unique<LogindInhibition>(fd);
}

SystemCalls& RealSystemCalls() {
  static LinuxSystemCalls calls;
  return calls;
}

}  // namespace winapi
