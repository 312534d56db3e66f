#include "aspi/front/trace_file.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

namespace aspifront {

namespace {

std::string SystemMessage(DWORD error) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}

}  // namespace

std::string OpenTraceFile(const std::string& path, std::FILE*& file) {
  // The name itself is opened, not where a link by that name leads: a link
  // somebody put there first would have ours written over their choice. A
  // device or a pipe by that name is no trace file either, and a file with
  // other names would be written under those too.
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return SystemMessage(::GetLastError());
  std::string problem;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    problem = "it is not a regular file";
  } else if (!::GetFileInformationByHandle(handle, &info)) {
    problem = SystemMessage(::GetLastError());
  } else if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    problem = "it is a link or a directory, which is not followed";
  } else if (info.nNumberOfLinks > 1) {
    problem = "it has other names (hard links), which would be written too";
  } else if (!::SetEndOfFile(handle)) {
    problem = SystemMessage(::GetLastError());
  }
  if (!problem.empty()) {
    ::CloseHandle(handle);
    return problem;
  }
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) {
    ::CloseHandle(handle);
    return "cannot be opened as a stream";
  }
  // Binary: the lines end as on every other system, so traces compare byte for byte.
  file = ::_fdopen(descriptor, "wb");
  if (file == nullptr) {
    ::_close(descriptor);
    return "cannot be opened as a stream";
  }
  return {};
}

}  // namespace aspifront
