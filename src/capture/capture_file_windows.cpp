// The capture's file on Windows: the same rule as elsewhere (nothing that
// stands at the name is opened or emptied; a new file beside it takes the
// name once it is whole), with the system's own calls.
#include "capture/capture_file.h"

#include <windows.h>

#include <atomic>
#include <algorithm>
#include <cstring>
#include <random>

namespace burnkit::capture {
namespace {

// The new file's name for the console's interrupt handler, which runs on a
// thread of its own.
char interruptPath[MAX_PATH * 4];
std::atomic<bool> interruptArmed{false};

BOOL WINAPI RemoveAndEnd(DWORD event) {
  if (interruptArmed.exchange(false)) ::DeleteFileA(interruptPath);
  (void)event;
  return FALSE;  // the next handler (the default one) ends the process
}

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + 1 == 3 && path[1] == ':' ? slash + 1 : slash);
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += kLetters[source() % (sizeof kLetters - 1)];
  return suffix;
}

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

}  // namespace

std::string RefusalToReplace(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? std::string() : ErrorText(error);
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "it is a link, which is not followed";
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is not a regular file";
  // A device name (NUL, CON, COM1) answers with attributes too.
  const HANDLE file = ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ErrorText(::GetLastError());
  const bool plain = ::GetFileType(file) == FILE_TYPE_DISK;
  ::CloseHandle(file);
  return plain ? std::string() : "it is not a regular file";
}

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_)));
  fd_ = -1;
  interruptArmed = false;
  if (!temporary_.empty()) ::DeleteFileA(temporary_.c_str());
  temporary_.clear();
}

std::string ReplacementFile::Create() {
  const std::string directory = DirectoryOf(path_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = directory + "\\.burnkit-capture-" + RandomSuffix();
    // CREATE_NEW: a name that exists is never taken over.
    const HANDLE file = ::CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS) continue;
    if (file == INVALID_HANDLE_VALUE) return ErrorText(::GetLastError());
    // A handle is a small number on every Windows; kept in the int the
    // class holds for a descriptor elsewhere.
    fd_ = static_cast<int>(reinterpret_cast<intptr_t>(file));
    temporary_ = candidate;
    return {};
  }
  return "no new file could be made beside it";
}

std::string ReplacementFile::Install(std::string_view text) {
  if (fd_ < 0) return "the new file was not made";
  const HANDLE file = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd_));
  std::string problem;
  std::size_t done = 0;
  while (done < text.size() && problem.empty()) {
    DWORD wrote = 0;
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
    if (!::WriteFile(file, text.data() + done, part, &wrote, nullptr) || wrote == 0)
      problem = ErrorText(::GetLastError());
    done += wrote;
  }
  if (problem.empty() && !::FlushFileBuffers(file)) problem = ErrorText(::GetLastError());
  ::CloseHandle(file);
  fd_ = -1;
  if (problem.empty()) problem = RefusalToReplace(path_);
  if (!problem.empty()) {
    Discard();
    return problem;
  }
  interruptArmed = false;
  if (!::MoveFileExA(temporary_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    problem = ErrorText(::GetLastError());
    Discard();
    return problem;
  }
  temporary_.clear();
  return {};
}

RemoveOnInterrupt::RemoveOnInterrupt(const ReplacementFile& file) {
  const std::string& path = file.TemporaryPath();
  if (path.empty() || path.size() >= sizeof interruptPath) return;
  std::memcpy(interruptPath, path.c_str(), path.size() + 1);
  interruptArmed = true;
  installed_ = ::SetConsoleCtrlHandler(RemoveAndEnd, TRUE) != 0;
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  interruptArmed = false;
  if (installed_) ::SetConsoleCtrlHandler(RemoveAndEnd, FALSE);
}

}  // namespace burnkit::capture
