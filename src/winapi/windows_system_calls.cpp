// winapi.h first: <windows.h> then defines TRUE, INFINITE and the other names
// as macros, which only the code below this point sees.
#include "winapi/windows_system_calls.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace winapi {

// The program's own structures are laid out as the system's; these casts rely on it.
static_assert(sizeof(winapi::OSVERSIONINFOA) == sizeof(::OSVERSIONINFOA));
static_assert(sizeof(winapi::LUID) == sizeof(::LUID));
static_assert(sizeof(winapi::TOKEN_PRIVILEGES) == sizeof(::TOKEN_PRIVILEGES));

namespace {

::HWND Native(HWND window) { return reinterpret_cast<::HWND>(window); }
HWND Ours(::HWND window) { return reinterpret_cast<HWND>(window); }

// The modules LoadLibraryA handed out and not yet freed, so that DeleteFileA
// can tell a file that is one of them.
std::mutex loadedGuard;
std::multiset<::HMODULE> loaded;

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return FALSE;
}

bool IsRelative(const std::string& path) {
  if (path.size() >= 2 && path[1] == ':') return false;       // C:\..., C:name
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return false;  // \\server, \dir
  return true;
}

// The file's identity: volume and index, the same for every name of it.
struct FileIdentity {
  ::DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileIdentity&) const = default;
};

bool IdentityOf(const std::string& path, FileIdentity& identity) {
  const ::HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!known) return false;
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

std::string ModulePath(::HMODULE module) {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const ::DWORD length = ::GetModuleFileNameA(module, path.data(), static_cast<::DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

bool IsLoadedModule(const std::string& path) {
  FileIdentity target;
  if (!IdentityOf(path, target)) return false;
  std::lock_guard lock(loadedGuard);
  for (::HMODULE module : loaded) {
    FileIdentity mine;
    if (IdentityOf(ModulePath(module), mine) && mine == target) return true;
  }
  return false;
}

// Where the notice of a substituted manager goes; empty: a message box and
// standard error.
std::mutex noticeGuard;
std::function<void(const std::string&)> substituteNotice;

void TellSubstitute(const std::string& text) {
  std::function<void(const std::string&)> notice;
  {
    std::lock_guard lock(noticeGuard);
    notice = substituteNotice;
  }
  if (notice) {
    notice(text);
    return;
  }
  std::fprintf(stderr, "burnkit: %s\n", text.c_str());
  ::MessageBoxA(nullptr, text.c_str(), "Burnkit", MB_OK | MB_ICONERROR | MB_TOPMOST);
}

class SleepHold : public ShutdownInhibition {
 public:
  ~SleepHold() override { ::SetThreadExecutionState(ES_CONTINUOUS); }
};

class TitleGiven : public TitleRegistration {};

}  // namespace

// Whether the image mapped for the module is the file asked for. Wine loads
// its own builtin in place of a DLL of the same name and then reports the
// path asked for as the module's file name, so the name proves nothing: the
// headers the linker wrote into the file (time stamp, image size, entry
// point) are compared with the mapped ones.
static bool LoadedFromFile(::HMODULE module, const std::string& path) {
  const ::HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char head[4096] = {};
  ::DWORD length = 0;
  const bool read = ::ReadFile(file, head, sizeof head, &length, nullptr) != 0;
  ::CloseHandle(file);
  if (!read || length < sizeof(::IMAGE_DOS_HEADER)) return false;
  ::IMAGE_DOS_HEADER dos;
  std::memcpy(&dos, head, sizeof dos);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
      static_cast<::DWORD>(dos.e_lfanew) + sizeof(::IMAGE_NT_HEADERS) > length)
    return false;
  ::IMAGE_NT_HEADERS fromFile;
  std::memcpy(&fromFile, head + dos.e_lfanew, sizeof fromFile);
  const auto* base = reinterpret_cast<const unsigned char*>(module);
  const auto* mappedDos = reinterpret_cast<const ::IMAGE_DOS_HEADER*>(base);
  const auto* mapped = reinterpret_cast<const ::IMAGE_NT_HEADERS*>(base + mappedDos->e_lfanew);
  return fromFile.Signature == IMAGE_NT_SIGNATURE && mapped->Signature == IMAGE_NT_SIGNATURE &&
         fromFile.FileHeader.TimeDateStamp == mapped->FileHeader.TimeDateStamp &&
         fromFile.OptionalHeader.SizeOfImage == mapped->OptionalHeader.SizeOfImage &&
         fromFile.OptionalHeader.AddressOfEntryPoint == mapped->OptionalHeader.AddressOfEntryPoint;
}

// Wine marks the DLLs it builds in itself so, behind the DOS header.
static bool IsWineBuiltin(::HMODULE module) {
  static constexpr char kMark[] = "Wine builtin DLL";
  return std::memcmp(reinterpret_cast<const char*>(module) + 0x40, kMark, sizeof kMark - 1) == 0;
}

std::string SubstituteManagerText(const std::string& asked, bool wine) {
  if (wine)
    return "Wine loaded its own wnaspi32.dll, an empty stub that knows no drives, in place of " + asked +
           ": no drive can be found. Start Burnkit with WINEDLLOVERRIDES=wnaspi32=n (e.g. "
           "WINEDLLOVERRIDES=wnaspi32=n wine burnkit.exe).";
  return "The system loaded another module in place of " + asked + ": no drive can be found.";
}

void SetSubstituteManagerNotice(std::function<void(const std::string&)> notice) {
  std::lock_guard lock(noticeGuard);
  substituteNotice = std::move(notice);
}

std::string ProgramDirectory() {
  const std::string path = ModulePath(nullptr);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string PrepareProcess() {
  // The current directory is no place to look for DLLs: neither ours nor the
  // ones a DLL imports.
  ::SetDllDirectoryA("");
  for (const char* variable : {"BURNKIT_SIM_CONFIG", "BURNKIT_SIM_TRACE", "BURNKIT_SPTI_TRACE"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0' || !IsRelative(value)) continue;
    char full[MAX_PATH * 4];
    const ::DWORD length = ::GetFullPathNameA(value, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) return std::string("cannot make ") + variable + " an absolute path";
    ::SetEnvironmentVariableA(variable, full);
    _putenv_s(variable, full);
  }
  const std::string directory = ProgramDirectory();
  if (directory.empty() || !::SetCurrentDirectoryA(directory.c_str()))
    return "cannot change to the program's directory";
  return {};
}

// --- Windows by title -------------------------------------------------------------

HWND WindowsSystemCalls::FindWindowA(const char* className, const char* windowName) {
  return Ours(::FindWindowA(className, windowName));
}

HWND WindowsSystemCalls::GetLastActivePopup(HWND window) { return Ours(::GetLastActivePopup(Native(window))); }

BOOL WindowsSystemCalls::IsIconic(HWND window) { return ::IsIconic(Native(window)); }

BOOL WindowsSystemCalls::ShowWindow(HWND window, int command) {
  // Another copy's window: the asynchronous form, so that a copy that does not
  // serve its messages cannot hold this one.
  ::DWORD process = 0;
  ::GetWindowThreadProcessId(Native(window), &process);
  if (process != ::GetCurrentProcessId()) return ::ShowWindowAsync(Native(window), command);
  return ::ShowWindow(Native(window), command);
}

BOOL WindowsSystemCalls::SetForegroundWindow(HWND window) { return ::SetForegroundWindow(Native(window)); }

std::unique_ptr<TitleRegistration> WindowsSystemCalls::RegisterTopLevelWindow(const std::string& title,
                                                                              TopLevelWindow& window) {
  window.TakeTitle(title);
  return std::make_unique<TitleGiven>();
}

// --- Named objects ------------------------------------------------------------------

HANDLE WindowsSystemCalls::CreateMutexA(void* attributes, BOOL initialOwner, const char* name) {
  return ::CreateMutexA(static_cast<::LPSECURITY_ATTRIBUTES>(attributes), initialOwner, name);
}

BOOL WindowsSystemCalls::CloseHandle(HANDLE object) { return ::CloseHandle(object); }

DWORD WindowsSystemCalls::GetLastError() { return ::GetLastError(); }

// --- Version, directories, libraries and files ----------------------------------------

BOOL WindowsSystemCalls::GetVersionExA(OSVERSIONINFOA* info) {
  // Deprecated but present on every Windows; the program reads only the
  // platform and the numbers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  return ::GetVersionExA(reinterpret_cast<::OSVERSIONINFOA*>(info));
#pragma GCC diagnostic pop
}

UINT WindowsSystemCalls::GetSystemDirectoryA(char* buffer, UINT size) { return ::GetSystemDirectoryA(buffer, size); }

DWORD WindowsSystemCalls::GetCurrentDirectoryA(DWORD size, char* buffer) {
  return ::GetCurrentDirectoryA(size, buffer);
}

HMODULE WindowsSystemCalls::LoadLibraryA(const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') {
    Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string path = fileName;
  if (IsRelative(path)) {
    const std::string directory = ProgramDirectory();
    if (directory.empty()) {
      Fail(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (path.rfind(".\\", 0) == 0 || path.rfind("./", 0) == 0) path.erase(0, 2);
    path = directory + "\\" + path;
  }
  const ::HMODULE module = ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module != nullptr && !LoadedFromFile(module, path)) {
    // The system handed back another module of that name: Wine does so with
    // its own wnaspi32.dll, a stub that answers every request as invalid,
    // unless told to take the native one. Better no manager than that one,
    // and the person told why there will be no drives.
    const bool wine = IsWineBuiltin(module);
    ::FreeLibrary(module);
    TellSubstitute(SubstituteManagerText(path, wine));
    Fail(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (module != nullptr) {
    std::lock_guard lock(loadedGuard);
    loaded.insert(module);
  }
  return reinterpret_cast<HMODULE>(module);
}

FARPROC WindowsSystemCalls::GetProcAddress(HMODULE module, const char* procName) {
  return reinterpret_cast<FARPROC>(::GetProcAddress(reinterpret_cast<::HMODULE>(module), procName));
}

BOOL WindowsSystemCalls::FreeLibrary(HMODULE module) {
  const auto native = reinterpret_cast<::HMODULE>(module);
  const BOOL freed = ::FreeLibrary(native);
  if (freed) {
    std::lock_guard lock(loadedGuard);
    if (auto it = loaded.find(native); it != loaded.end()) loaded.erase(it);
  }
  return freed;
}

BOOL WindowsSystemCalls::DeleteFileA(const char* fileName) {
  if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (IsLoadedModule(fileName)) return Fail(ERROR_ACCESS_DENIED);
  return ::DeleteFileA(fileName);
}

// --- Privileges and the restart -------------------------------------------------------

HANDLE WindowsSystemCalls::GetCurrentProcess() { return ::GetCurrentProcess(); }

BOOL WindowsSystemCalls::OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  return ::OpenProcessToken(process, access, token);
}

BOOL WindowsSystemCalls::LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) {
  return ::LookupPrivilegeValueA(systemName, name, reinterpret_cast<::LUID*>(luid));
}

BOOL WindowsSystemCalls::AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                                               DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                                               DWORD* returnLength) {
  ::DWORD returned = 0;
  const BOOL done = ::AdjustTokenPrivileges(token, disableAll, reinterpret_cast<::TOKEN_PRIVILEGES*>(newState),
                                            bufferLength, reinterpret_cast<::TOKEN_PRIVILEGES*>(previousState),
                                            returnLength != nullptr ? &returned : nullptr);
  if (returnLength != nullptr) *returnLength = returned;
  return done;
}

BOOL WindowsSystemCalls::ExitWindowsEx(UINT flags, DWORD reason) { return ::ExitWindowsEx(flags, reason); }

std::unique_ptr<ShutdownInhibition> WindowsSystemCalls::InhibitShutdown(const std::string& who,
                                                                        const std::string& why) {
  (void)who;
  (void)why;
  if (::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) return nullptr;
  return std::make_unique<SleepHold>();
}

SystemCalls& RealSystemCalls() {
  static WindowsSystemCalls calls;
  return calls;
}

}  // namespace winapi
