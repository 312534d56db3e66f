#include "flash/reboot.h"

#include <string>

#include "winapi/winapi.h"

namespace burnkit {
namespace {

// The current directory, however long; empty when it cannot be read.
std::string CurrentDirectory() {
  std::string directory;
  // The size asked for includes the zero; a directory changed between the
  // two calls is asked for again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const winapi::DWORD needed = winapi::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    directory.assign(needed, '\0');
    const winapi::DWORD length = winapi::GetCurrentDirectoryA(needed, directory.data());
    if (length == 0) return {};
    if (length < needed) {
      directory.resize(length);
      return directory;
    }
  }
  return {};
}

void EnableShutdownPrivilege() {
  winapi::OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!winapi::GetVersionExA(&version) || version.dwPlatformId != winapi::VER_PLATFORM_WIN32_NT) return;
  winapi::HANDLE token = nullptr;
  if (!winapi::OpenProcessToken(winapi::GetCurrentProcess(), winapi::TOKEN_ADJUST_PRIVILEGES | winapi::TOKEN_QUERY,
                                &token))
    return;
  winapi::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = winapi::SE_PRIVILEGE_ENABLED;
  winapi::LookupPrivilegeValueA(nullptr, winapi::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  winapi::AdjustTokenPrivileges(token, winapi::FALSE, &privileges, 0, nullptr, nullptr);
  winapi::CloseHandle(token);
}

}  // namespace

void DeleteManagerAndReboot() {
  // Nothing here is reported: the application is ending either way.
  const std::string directory = CurrentDirectory();
  if (!directory.empty()) winapi::DeleteFileA((directory + "\\Wnaspi32.dll").c_str());
  EnableShutdownPrivilege();
  winapi::ExitWindowsEx(winapi::EWX_REBOOT | winapi::EWX_FORCE, 0);
}

}  // namespace burnkit
