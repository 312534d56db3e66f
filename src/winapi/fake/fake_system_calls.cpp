#include "winapi/fake/fake_system_calls.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "winapi/conventions.h"

namespace winapi {

namespace {

// Paths as the original platform compares them: any case, either separator.
std::string ComparablePath(const std::string& path) {
  // Folds case and then turns forward slashes into backslashes, so "C:/Dir/A.DLL" and
  // "c:\dir\a.dll" compare equal.
  std::string comparable = FoldCase(path);
  for (char& c : comparable) {
    if (c == '/') c = '\\';
  }
  return comparable;
}

// A null pointer is recorded as null without quotes, so it stays distinct from a text that reads
// "null", which is recorded with quotes.
std::string Quoted(const char* text) { return text == nullptr ? "null" : "\"" + std::string(text) + "\""; }

std::string Hex(std::uint32_t value) {
  char text[16];
  // 16 bytes hold "0x" plus up to eight hex digits and the terminating zero; 40 is recorded as
  // "0x28".
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
  return text;
}

std::string Bool(BOOL value) { return value != FALSE ? "TRUE" : "FALSE"; }

}  // namespace

// One window handle. FindWindowA sets either copy or registeredTitle. popup marks handles made by
// GetLastActivePopup, and FindWindowA never reuses those.
struct FakeSystemCalls::Window {
  std::string label;
  FakeRunningCopy* copy = nullptr;  // a copy the test set up
  std::string registeredTitle;      // or a title registered in this process
  bool popup = false;
};

// Its address is its HMODULE. loads and frees only ever count up, and label numbers libraries in
// the order they were added, so the first is "module#1".
struct FakeSystemCalls::Library {
  std::string path;
  std::string label;
  std::vector<FakeExport> exports;
  int loads = 0;
  int frees = 0;
};

// An unnamed mutex keeps an empty name.
struct FakeSystemCalls::Mutex {
  std::string name;
  std::string label;
};

// Removes the first entry in registered_ whose title matches, which takes the title out of
// FindWindowA's search.
class FakeSystemCalls::Registration : public TitleRegistration {
 public:
  Registration(FakeSystemCalls& fake, std::string title)
      : fake_(fake), alive_(fake.alive_), title_(std::move(title)) {}
  ~Registration() override {
    // Once the fake is destroyed, registered_ no longer exists; the shared flag is the only member
    // that is still readable.
    if (!*alive_) return;
    auto& registered = fake_.registered_;
    auto mine = std::find_if(registered.begin(), registered.end(),
                             [this](const auto& entry) { return entry.first == title_; });
    if (mine != registered.end()) registered.erase(mine);
  }

 private:
  FakeSystemCalls& fake_;
  std::shared_ptr<bool> alive_;
  std::string title_;
};

// Records its release as a call of its own, so that a test sees when the
// lock ended among the other calls.
class FakeSystemCalls::Inhibition : public ShutdownInhibition {
 public:
  Inhibition(FakeSystemCalls& fake, std::string label) : fake_(fake), alive_(fake.alive_), label_(std::move(label)) {}
  ~Inhibition() override {
    if (!*alive_) return;
    // heldInhibitions_ counts the inhibitions still held; InhibitShutdown raised it when this one
    // was handed out.
    --fake_.heldInhibitions_;
    fake_.Record("ReleaseShutdownInhibition", {label_}, "done");
  }

 private:
  FakeSystemCalls& fake_;
  std::shared_ptr<bool> alive_;
  std::string label_;
};

std::string RecordedCall::ToString() const {
  std::string text = name + "(";
  // Arguments are joined with ", ": name "IsIconic", args {"window#1"} and result "FALSE" give
  // "IsIconic(window#1) -> FALSE".
  for (std::size_t i = 0; i < args.size(); ++i) text += (i ? ", " : "") + args[i];
  return text + ") -> " + result;
}

// alive_ is shared with every Registration and Inhibition handed out. The size field is set once,
// so GetVersionExA can copy the whole structure as it is.
FakeSystemCalls::FakeSystemCalls() : alive_(std::make_shared<bool>(true)) {
  version_.dwOSVersionInfoSize = sizeof version_;
  SetVersion(6, 1, 7601);
}

// Clearing the flag makes any outliving Registration or Inhibition skip its clean-up.
FakeSystemCalls::~FakeSystemCalls() { *alive_ = false; }

// --- Set-up -------------------------------------------------------------------

FakeRunningCopy& FakeSystemCalls::AddRunningCopy(const std::string& title, bool iconic, bool showsPopup) {
  // Held by unique_ptr, so the reference returned stays valid as later copies are added.
  auto copy = std::make_unique<FakeRunningCopy>();
  copy->title = title;
  copy->iconic = iconic;
  copy->showsPopup = showsPopup;
  copies_.push_back(std::move(copy));
  return *copies_.back();
}

void FakeSystemCalls::SetVersion(DWORD major, DWORD minor, DWORD build, DWORD platform) {
  version_.dwMajorVersion = major;
  version_.dwMinorVersion = minor;
  version_.dwBuildNumber = build;
  version_.dwPlatformId = platform;
}

void FakeSystemCalls::AddFile(const std::string& path) { files_.push_back(path); }

void FakeSystemCalls::AddLibrary(const std::string& path, std::vector<FakeExport> exports) {
  auto library = std::make_unique<Library>();
  library->path = path;
  library->label = "module#" + std::to_string(libraries_.size() + 1);
  library->exports = std::move(exports);
  libraries_.push_back(std::move(library));
}

// --- What happened ------------------------------------------------------------

void FakeSystemCalls::Record(std::string name, std::vector<std::string> args, std::string result) {
  calls_.push_back({std::move(name), std::move(args), std::move(result)});
}

// Passing false drops GetLastError entries, so a test can compare call sequences without spelling
// out every error check.
std::vector<std::string> FakeSystemCalls::CallNames(bool withLastError) const {
  std::vector<std::string> names;
  for (const auto& call : calls_) {
    if (withLastError || call.name != "GetLastError") names.push_back(call.name);
  }
  return names;
}

int FakeSystemCalls::CallCount(const std::string& name) const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [&](const RecordedCall& call) { return call.name == name; }));
}

const FakeRunningCopy* FakeSystemCalls::RunningCopy(const std::string& title) const {
  for (const auto& copy : copies_) {
    // Titles match regardless of case, the same way FindWindowA matches them.
    if (FoldCase(copy->title) == FoldCase(title)) return copy.get();
  }
  return nullptr;
}

bool FakeSystemCalls::FileExists(const std::string& path) const {
  return std::any_of(files_.begin(), files_.end(), [&](const std::string& file) {
    return ComparablePath(file) == ComparablePath(path);
  });
}

HMODULE FakeSystemCalls::LibraryHandle(const std::string& path) const {
  for (const auto& library : libraries_) {
    // A library answers once it has been loaded at least once. FreeLibrary counts frees
    // separately, so a freed library still answers.
    if (ComparablePath(library->path) == ComparablePath(path) && library->loads > 0) {
      return reinterpret_cast<HMODULE>(library.get());
    }
  }
  return nullptr;
}

const FakeSystemCalls::Library* FakeSystemCalls::FindLibrary(HMODULE module) const {
  for (const auto& library : libraries_) {
    if (reinterpret_cast<HMODULE>(library.get()) == module) return library.get();
  }
  return nullptr;
}

FakeSystemCalls::Library* FakeSystemCalls::FindLibrary(HMODULE module) {
  // The const overload does the search, and the result points into this non-const fake, so the
  // const_cast is sound.
  return const_cast<Library*>(std::as_const(*this).FindLibrary(module));
}

int FakeSystemCalls::LoadCount(HMODULE module) const {
  const Library* library = FindLibrary(module);
  return library ? library->loads : 0;
}

int FakeSystemCalls::FreeCount(HMODULE module) const {
  const Library* library = FindLibrary(module);
  return library ? library->frees : 0;
}

std::vector<std::string> FakeSystemCalls::RegisteredTitles() const {
  std::vector<std::string> titles;
  for (const auto& [title, window] : registered_) titles.push_back(title);
  return titles;
}

std::vector<std::string> FakeSystemCalls::OpenMutexes() const {
  std::vector<std::string> names;
  for (const auto& mutex : mutexes_) names.push_back(mutex->name);
  return names;
}

// --- Windows ------------------------------------------------------------------

FakeSystemCalls::Window* FakeSystemCalls::FindWindowByHandle(HWND handle) {
  for (const auto& window : windows_) {
    if (reinterpret_cast<HWND>(window.get()) == handle) return window.get();
  }
  return nullptr;
}

HWND FakeSystemCalls::FindWindowA(const char* className, const char* windowName) {
  const std::vector<std::string> args{Quoted(className), Quoted(windowName)};
  Window found;
  // Only a null class name with a window name searches. Any other combination finds nothing and
  // fails below.
  if (className == nullptr && windowName != nullptr) {
    const std::string wanted = FoldCase(windowName);
    // Test copies are searched first, so a copy wins over a registered title of the same name.
    for (const auto& copy : copies_) {
      if (FoldCase(copy->title) == wanted) {
        found.copy = copy.get();
        break;
      }
    }
    if (found.copy == nullptr) {
      for (const auto& [title, window] : registered_) {
        if (FoldCase(title) == wanted) {
          found.registeredTitle = title;
          break;
        }
      }
    }
  }
  if (found.copy == nullptr && found.registeredTitle.empty()) {
    lastError_ = ERROR_FILE_NOT_FOUND;
    Record("FindWindowA", args, "null");
    return nullptr;
  }
  // The existing handle for the same target is reused, so repeated finds return the same handle
  // and label.
  for (const auto& window : windows_) {
    if (!window->popup && window->copy == found.copy && window->registeredTitle == found.registeredTitle) {
      Record("FindWindowA", args, window->label);
      return reinterpret_cast<HWND>(window.get());
    }
  }
  // Labels are numbered by the size of windows_, which popups share. After window#1 and popup#2,
  // the next found window is "window#3".
  found.label = "window#" + std::to_string(windows_.size() + 1);
  windows_.push_back(std::make_unique<Window>(found));
  Record("FindWindowA", args, found.label);
  return reinterpret_cast<HWND>(windows_.back().get());
}

HWND FakeSystemCalls::GetLastActivePopup(HWND handle) {
  Window* window = FindWindowByHandle(handle);
  if (window == nullptr) {
    lastError_ = ERROR_INVALID_HANDLE;
    Record("GetLastActivePopup", {"invalid"}, "null");
    return nullptr;
  }
  // Unless the window is a copy that shows a popup, the answer is the window itself.
  HWND answer = handle;
  std::string label = window->label;
  // Each call on a copy's main window makes a new popup handle, and none is reused. The popup
  // keeps the copy pointer, so SetForegroundWindow on it counts raisedPopup.
  if (window->copy != nullptr && window->copy->showsPopup && !window->popup) {
    Window popup = *window;
    popup.popup = true;
    popup.label = "popup#" + std::to_string(windows_.size() + 1);
    windows_.push_back(std::make_unique<Window>(popup));
    answer = reinterpret_cast<HWND>(windows_.back().get());
    label = popup.label;
  }
  Record("GetLastActivePopup", {window->label}, label);
  return answer;
}

BOOL FakeSystemCalls::IsIconic(HWND handle) {
  Window* window = FindWindowByHandle(handle);
  BOOL iconic = FALSE;
  // A copy answers with its own flag. A registered title asks each matching TopLevelWindow, and
  // the last match decides. An unknown handle answers FALSE and is recorded as invalid without
  // setting the last error.
  if (window != nullptr && window->copy != nullptr) {
    iconic = window->copy->iconic ? TRUE : FALSE;
  } else if (window != nullptr) {
    for (const auto& [title, registered] : registered_) {
      if (title == window->registeredTitle) iconic = registered->IsMinimized() ? TRUE : FALSE;
    }
  }
  Record("IsIconic", {window ? window->label : "invalid"}, Bool(iconic));
  return iconic;
}

BOOL FakeSystemCalls::ShowWindow(HWND handle, int command) {
  Window* window = FindWindowByHandle(handle);
  BOOL done = FALSE;
  // Only SW_RESTORE acts; any other command returns FALSE. Restoring a copy clears iconic, so a
  // later IsIconic on it answers FALSE.
  if (window != nullptr && command == SW_RESTORE) {
    done = TRUE;
    if (window->copy != nullptr) {
      ++window->copy->restores;
      window->copy->iconic = false;
    }
    for (const auto& [title, registered] : registered_) {
      if (window->copy == nullptr && title == window->registeredTitle) registered->Restore();
    }
  }
  Record("ShowWindow", {window ? window->label : "invalid", std::to_string(command)}, Bool(done));
  return done;
}

BOOL FakeSystemCalls::SetForegroundWindow(HWND handle) {
  Window* window = FindWindowByHandle(handle);
  // Any known handle returns TRUE. A copy counts raisedPopup or raisedWindow by the kind of
  // handle. A registered title calls RaiseLastActivePopup on every matching registration.
  if (window != nullptr && window->copy != nullptr) {
    ++(window->popup ? window->copy->raisedPopup : window->copy->raisedWindow);
  } else if (window != nullptr) {
    for (const auto& [title, registered] : registered_) {
      if (title == window->registeredTitle) registered->RaiseLastActivePopup();
    }
  }
  Record("SetForegroundWindow", {window ? window->label : "invalid"}, Bool(window ? TRUE : FALSE));
  return window ? TRUE : FALSE;
}

std::unique_ptr<TitleRegistration> FakeSystemCalls::RegisterTopLevelWindow(const std::string& title,
                                                                           TopLevelWindow& window) {
  // The entry stays until the returned Registration is destroyed.
  registered_.emplace_back(title, &window);
  Record("RegisterTopLevelWindow", {Quoted(title.c_str())}, "registration");
  return std::make_unique<Registration>(*this, title);
}

// --- Named objects --------------------------------------------------------------

HANDLE FakeSystemCalls::CreateMutexA(void*, BOOL initialOwner, const char* name) {
  // The forced failure applies only to named mutexes; unnamed ones are still created.
  if (mutexCreationFails_ && name != nullptr) {
    lastError_ = ERROR_ACCESS_DENIED;
    Record("CreateMutexA", {Bool(initialOwner), Quoted(name)}, "null");
    return nullptr;
  }
  // "Already exists" is either forced by the test or found by an exact, case-sensitive name match
  // among the open mutexes. A second copy therefore gets ERROR_ALREADY_EXISTS from GetLastError
  // straight after.
  const bool existing =
      name != nullptr && (mutexAlreadyExists_ || std::any_of(mutexes_.begin(), mutexes_.end(),
                                                             [&](const auto& m) { return m->name == name; }));
  // Every successful call makes a new Mutex, even when the name exists, so each handle closes
  // separately.
  auto mutex = std::make_unique<Mutex>();
  mutex->name = name ? name : "";
  mutex->label = "mutex#" + std::to_string(mutexes_.size() + 1);
  lastError_ = existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  Record("CreateMutexA", {Bool(initialOwner), Quoted(name)}, mutex->label);
  mutexes_.push_back(std::move(mutex));
  return mutexes_.back().get();
}

BOOL FakeSystemCalls::CloseHandle(HANDLE object) {
  auto mutex = std::find_if(mutexes_.begin(), mutexes_.end(),
                            [&](const auto& m) { return m.get() == object; });
  std::string label = "invalid";
  BOOL closed = FALSE;
  // Closing a mutex removes it from OpenMutexes. The token handle closes without changing
  // anything, and any other handle fails with ERROR_INVALID_HANDLE.
  if (mutex != mutexes_.end()) {
    label = (*mutex)->label;
    mutexes_.erase(mutex);
    closed = TRUE;
  } else if (object == &tokens_) {
    label = "token";
    closed = TRUE;
  }
  lastError_ = closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  Record("CloseHandle", {label}, Bool(closed));
  return closed;
}

DWORD FakeSystemCalls::GetLastError() {
  // Reading the error is itself a recorded call; CallNames(false) leaves it out.
  Record("GetLastError", {}, std::to_string(lastError_));
  return lastError_;
}

// --- Version, directories, libraries, files -------------------------------------

BOOL FakeSystemCalls::GetVersionExA(OSVERSIONINFOA* info) {
  BOOL done = FALSE;
  std::string size = info ? std::to_string(info->dwOSVersionInfoSize) : "null";
  // The size field must equal the structure's size exactly. Any other size, or a null pointer,
  // fails with ERROR_INSUFFICIENT_BUFFER and copies nothing.
  if (info != nullptr && info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOA)) {
    *info = version_;
    done = TRUE;
  } else {
    lastError_ = ERROR_INSUFFICIENT_BUFFER;
  }
  Record("GetVersionExA", {size}, Bool(done));
  return done;
}

UINT FakeSystemCalls::GetSystemDirectoryA(char* buffer, UINT size) {
  // For a 19-character directory, size 10 writes nothing and returns 20, while size 20 copies the
  // text and zero and returns 19.
  UINT result = CopyTextOut<UINT>(systemDirectory_, buffer, size);
  Record("GetSystemDirectoryA", {std::to_string(size)}, std::to_string(result));
  return result;
}

DWORD FakeSystemCalls::GetCurrentDirectoryA(DWORD size, char* buffer) {
  DWORD result = CopyTextOut<DWORD>(currentDirectory_, buffer, size);
  Record("GetCurrentDirectoryA", {std::to_string(size)}, std::to_string(result));
  return result;
}

HMODULE FakeSystemCalls::LoadLibraryA(const char* fileName) {
  for (const auto& library : libraries_) {
    // Each match raises loads, and matching ignores case and separator. A null name never matches
    // and fails with ERROR_MOD_NOT_FOUND.
    if (fileName != nullptr && ComparablePath(library->path) == ComparablePath(fileName)) {
      ++library->loads;
      lastError_ = ERROR_SUCCESS;
      Record("LoadLibraryA", {Quoted(fileName)}, library->label);
      return reinterpret_cast<HMODULE>(library.get());
    }
  }
  lastError_ = ERROR_MOD_NOT_FOUND;
  Record("LoadLibraryA", {Quoted(fileName)}, "null");
  return nullptr;
}

FARPROC FakeSystemCalls::GetProcAddress(HMODULE module, const char* procName) {
  Library* library = FindLibrary(module);
  FARPROC procedure = nullptr;
  if (library != nullptr && procName != nullptr) {
    for (const auto& entry : library->exports) {
      // If two exports share a name, the last one wins.
      if (entry.name == procName) procedure = entry.procedure;
    }
  }
  // The error tells an unknown module (ERROR_INVALID_HANDLE) apart from a name the module lacks
  // (ERROR_PROC_NOT_FOUND).
  lastError_ = procedure ? ERROR_SUCCESS : (library ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
  Record("GetProcAddress", {library ? library->label : "invalid", Quoted(procName)},
         procedure ? "entry" : "null");
  return procedure;
}

BOOL FakeSystemCalls::FreeLibrary(HMODULE module) {
  Library* library = FindLibrary(module);
  BOOL freed = FALSE;
  if (library != nullptr) {
    ++library->frees;
    // Frees are counted even past the loads. A library loaded once and freed twice returns TRUE
    // and then FALSE.
    freed = library->frees <= library->loads ? TRUE : FALSE;
  }
  lastError_ = freed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  Record("FreeLibrary", {library ? library->label : "invalid"}, Bool(freed));
  return freed;
}

BOOL FakeSystemCalls::DeleteFileA(const char* fileName) {
  auto file = std::find_if(files_.begin(), files_.end(), [&](const std::string& present) {
    return fileName != nullptr && ComparablePath(present) == ComparablePath(fileName);
  });
  const BOOL deleted = file != files_.end() ? TRUE : FALSE;
  // The file is removed, so deleting it a second time fails with ERROR_FILE_NOT_FOUND.
  if (deleted) files_.erase(file);
  lastError_ = deleted ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  Record("DeleteFileA", {Quoted(fileName)}, Bool(deleted));
  return deleted;
}

// --- Privileges and the restart -----------------------------------------------------

HANDLE FakeSystemCalls::GetCurrentProcess() {
  Record("GetCurrentProcess", {}, "process");
  return CurrentProcessPseudoHandle();
}

BOOL FakeSystemCalls::OpenProcessToken(HANDLE process, DWORD access, HANDLE* token) {
  // Only the pseudo-handle opens. The token is the address of tokens_, which CloseHandle and
  // AdjustTokenPrivileges recognise.
  const BOOL opened = (process == CurrentProcessPseudoHandle() && token != nullptr) ? TRUE : FALSE;
  if (opened) *token = &tokens_;
  Record("OpenProcessToken", {process == CurrentProcessPseudoHandle() ? "process" : "invalid", Hex(access)},
         Bool(opened));
  return opened;
}

BOOL FakeSystemCalls::LookupPrivilegeValueA(const char* systemName, const char* name, LUID* luid) {
  // Only the shutdown privilege name is known, compared case-sensitively; systemName is only
  // recorded.
  const BOOL found = (name != nullptr && luid != nullptr && std::strcmp(name, SE_SHUTDOWN_NAME) == 0);
  if (found) *luid = LUID{kShutdownPrivilegeLuid, 0};
  Record("LookupPrivilegeValueA", {Quoted(systemName), Quoted(name)}, Bool(found));
  return found;
}

BOOL FakeSystemCalls::AdjustTokenPrivileges(HANDLE token, BOOL disableAll, TOKEN_PRIVILEGES* newState,
                                            DWORD bufferLength, TOKEN_PRIVILEGES* previousState,
                                            DWORD* returnLength) {
  // Only the token is checked. Just the first privilege is recorded: a count of 1 with the
  // shutdown LUID reads "{count 1, luid 19, attributes …}" with the attributes in hex.
  const BOOL done = token == &tokens_ ? TRUE : FALSE;
  std::string state = "null";
  if (newState != nullptr) {
    state = "{count " + std::to_string(newState->PrivilegeCount);
    if (newState->PrivilegeCount >= 1) {
      state += ", luid " + std::to_string(newState->Privileges[0].Luid.LowPart) + ", attributes " +
               Hex(newState->Privileges[0].Attributes);
    }
    state += "}";
  }
  Record("AdjustTokenPrivileges",
         {done ? "token" : "invalid", Bool(disableAll), state, std::to_string(bufferLength),
          previousState ? "buffer" : "null", returnLength ? "buffer" : "null"},
         Bool(done));
  return done;
}

BOOL FakeSystemCalls::ExitWindowsEx(UINT flags, DWORD reason) {
  // Always succeeds and changes nothing else; the record lets a test see that the restart was
  // asked for.
  Record("ExitWindowsEx", {Hex(flags), std::to_string(reason)}, "TRUE");
  return TRUE;
}

std::unique_ptr<ShutdownInhibition> FakeSystemCalls::InhibitShutdown(const std::string& who, const std::string& why) {
  // With no inhibitor, null is returned and recorded, and nothing is held.
  if (!inhibitorAvailable_) {
    Record("InhibitShutdown", {Quoted(who.c_str()), Quoted(why.c_str())}, "null");
    return nullptr;
  }
  // inhibitionsTaken_ never goes down, so labels stay unique even after releases.
  const std::string label = "inhibition#" + std::to_string(++inhibitionsTaken_);
  Record("InhibitShutdown", {Quoted(who.c_str()), Quoted(why.c_str())}, label);
  ++heldInhibitions_;
  return std::make_unique<Inhibition>(*this, label);
}

// --- Events ---------------------------------------------------------------------

HANDLE FakeSystemCalls::CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name) {
  HANDLE event = SystemCalls::CreateEventA(attributes, manualReset, initialState, name);
  // Only events the base actually created are counted.
  if (event != nullptr) ++events_.created;
  return event;
}

BOOL FakeSystemCalls::ResetEvent(HANDLE event) {
  // Counted before the reset, so a reset that fails still counts.
  ++events_.resets;
  return SystemCalls::ResetEvent(event);
}

DWORD FakeSystemCalls::WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  ++events_.waits;
  // The action runs once, before the wait. It is moved out and cleared first, so an action that
  // sets a new onNextWait_ keeps it for the next wait.
  if (onNextWait_) {
    auto action = std::move(onNextWait_);
    onNextWait_ = nullptr;
    actionRan_ = true;
    action();
  }
  // An INFINITE wait returns only when signalled or failed, since the base retries each day-long
  // timeout.
  const DWORD result = SystemCalls::WaitForSingleObject(object, milliseconds);
  if (result == WAIT_OBJECT_0) ++events_.signalled;
  // actionRan_ stays set afterwards, so every later signalled wait counts here, not only the
  // first.
  if (result == WAIT_OBJECT_0 && actionRan_) ++events_.signalledAfterAction;
  if (result == WAIT_TIMEOUT) ++events_.timedOut;
  return result;
}

}  // namespace winapi
