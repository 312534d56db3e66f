// The Win32 calls the pass-through manager makes, behind an interface so that
// tests can stand in for Windows: drive letters and their types, devices that
// open or fail as a test says, and DeviceIoControl answering as a drive and
// its storage driver would.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace aspispti {

class PassThroughCalls {
 public:
  virtual ~PassThroughCalls() = default;
  // Bit n set: drive letter 'A' + n exists.
  virtual DWORD GetLogicalDrives() = 0;
  // Of a root such as "D:\"; DRIVE_CDROM for a CD/DVD drive.
  virtual UINT GetDriveTypeA(const char* root) = 0;
  // Always OPEN_EXISTING, no template; INVALID_HANDLE_VALUE and the error
  // left for GetLastError on failure.
  virtual HANDLE CreateFileA(const char* path, DWORD access, DWORD share, DWORD flags) = 0;
  virtual BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                               DWORD* returned) = 0;
  virtual BOOL CloseHandle(HANDLE object) = 0;
  // The error of the last call that failed, on this thread.
  virtual DWORD GetLastError() = 0;
};

// The system's own calls.
PassThroughCalls& RealPassThroughCalls();

}  // namespace aspispti
