#include "aspi/spti/pass_through_calls.h"

#include <new>

namespace aspispti {

namespace {

class Real final : public PassThroughCalls {
 public:
  DWORD GetLogicalDrives() override { return ::GetLogicalDrives(); }
  UINT GetDriveTypeA(const char* root) override { return ::GetDriveTypeA(root); }
  HANDLE CreateFileA(const char* path, DWORD access, DWORD share, DWORD flags) override {
    return ::CreateFileA(path, access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  }
  BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) override {
    return ::DeviceIoControl(device, code, in, inSize, out, outSize, returned, nullptr);
  }
  BOOL CloseHandle(HANDLE object) override { return ::CloseHandle(object); }
  DWORD GetLastError() override { return ::GetLastError(); }
};

}  // namespace

PassThroughCalls& RealPassThroughCalls() {
  // Never destroyed, as the SG manager's calls: a manager destroyed at the
  // end of the process still closes its handles through it.
  alignas(Real) static unsigned char storage[sizeof(Real)];
  static Real* calls = new (storage) Real;
  return *calls;
}

}  // namespace aspispti
