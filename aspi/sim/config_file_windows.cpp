#include "aspi/sim/config_file.h"

#include <windows.h>

namespace aspisim {

std::string ReadConfigFile(const std::string& path, std::string& text) {
  text.clear();
  // Only a plain file: a pipe or a device by that name would hold the start
  // for as long as nobody writes to it.
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot be read: error " + std::to_string(::GetLastError());
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    return "it is not a regular file";
  }
  // One byte more than allowed tells a file that is too large, whatever its
  // size said when it was opened.
  std::string read(kMaxConfigFileSize + 1, '\0');
  std::size_t length = 0;
  while (length < read.size()) {
    DWORD got = 0;
    if (!::ReadFile(file, read.data() + length, static_cast<DWORD>(read.size() - length), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return "cannot be read: error " + std::to_string(error);
    }
    if (got == 0) break;
    length += got;
  }
  ::CloseHandle(file);
  if (length > kMaxConfigFileSize)
    return "larger than " + std::to_string(kMaxConfigFileSize) + " bytes, not a configuration";
  read.resize(length);
  text = std::move(read);
  return {};
}

}  // namespace aspisim
