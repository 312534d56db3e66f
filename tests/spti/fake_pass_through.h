// Windows as a pass-through manager test wants it: drive letters of any type,
// devices behind paths that answer IOCTL_STORAGE_GET_DEVICE_NUMBER and
// IOCTL_SCSI_GET_ADDRESS or not, pass-through requests answered by a function
// (INQUIRY by the device's own identity unless the test says otherwise), and
// devices that leave, so that every handle on them dies, and come back
// under another path.
#pragma once

#include <windows.h>
#include <winioctl.h>
#include <ntddscsi.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "aspi/spti/pass_through.h"
#include "aspi/spti/pass_through_calls.h"

namespace aspispti::test {

struct FakeDevice {
  std::string vendor = "ZOV     ";
  std::string product = "DVD-RW DRU-810A ";
  std::string revision = "DK70";
  std::uint8_t type = 0x05;
  std::optional<DWORD> number;  // IOCTL_STORAGE_GET_DEVICE_NUMBER answers with it
  DEVICE_TYPE numberType = FILE_DEVICE_CD_ROM;
  std::optional<SCSI_ADDRESS> address;
  bool left = false;            // every handle on it fails with leftError
  DWORD leftError = ERROR_DEV_NOT_EXIST;
  DWORD lockError = 0;          // FSCTL_LOCK_VOLUME fails with it
};

inline SCSI_ADDRESS Address(UCHAR port, UCHAR path, UCHAR target, UCHAR lun = 0) {
  SCSI_ADDRESS address{};
  address.Length = sizeof address;
  address.PortNumber = port;
  address.PathId = path;
  address.TargetId = target;
  address.Lun = lun;
  return address;
}

// What the answer function may do to a pass-through request: the block and
// the data buffer as the driver sees them. Returns the call's result; a
// failure's error goes into `error`.
struct PassThroughCall {
  int device = -1;
  std::string path;
  SCSI_PASS_THROUGH_DIRECT request{};  // as sent
  std::vector<std::uint8_t> dataOut;   // the bytes a data-out carried
};

class FakePassThrough final : public PassThroughCalls {
 public:
  using Answer = std::function<bool(int device, PassThroughBlock& block, std::uint8_t* data, DWORD& error)>;

  int AddDevice(FakeDevice device) {
    std::lock_guard lock(mutex);
    devices.push_back(std::move(device));
    return static_cast<int>(devices.size()) - 1;
  }
  // The path names the device from now on; -1: nothing there.
  void Bind(const std::string& path, int device) {
    std::lock_guard lock(mutex);
    if (device < 0)
      paths.erase(path);
    else
      paths[path] = device;
  }
  void SetLetter(char letter, UINT type) {
    std::lock_guard lock(mutex);
    letterTypes[letter] = type;
  }
  // The device leaves: every handle open on it dies, its paths lead nowhere.
  void Leave(int device) {
    std::lock_guard lock(mutex);
    devices[device].left = true;
    for (auto it = paths.begin(); it != paths.end();) it = it->second == device ? paths.erase(it) : std::next(it);
  }

  DWORD GetLogicalDrives() override {
    std::lock_guard lock(mutex);
    DWORD mask = 0;
    for (const auto& [letter, type] : letterTypes) mask |= DWORD{1} << (letter - 'a');
    return mask;
  }
  UINT GetDriveTypeA(const char* root) override {
    std::lock_guard lock(mutex);
    typeQueries.push_back(root);
    const auto it = letterTypes.find(static_cast<char>(std::tolower(static_cast<unsigned char>(root[0]))));
    return it == letterTypes.end() ? DRIVE_NO_ROOT_DIR : it->second;
  }
  HANDLE CreateFileA(const char* path, DWORD access, DWORD share, DWORD) override {
    std::lock_guard lock(mutex);
    opens.push_back({path, access, share});
    const auto it = paths.find(path);
    if (it == paths.end()) {
      lastError = ERROR_FILE_NOT_FOUND;
      return INVALID_HANDLE_VALUE;
    }
    if (access != 0 && openErrors.count(path) != 0) {
      lastError = openErrors[path];
      return INVALID_HANDLE_VALUE;
    }
    const auto handle = reinterpret_cast<HANDLE>(nextHandle);
    nextHandle += 4;
    handles[handle] = {path, it->second, access};
    return handle;
  }
  BOOL DeviceIoControl(HANDLE handle, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD* returned) override {
    std::unique_lock lock(mutex);
    *returned = 0;
    const auto it = handles.find(handle);
    if (it == handles.end()) return Fail(ERROR_INVALID_HANDLE);
    const Open open = it->second;
    FakeDevice& device = devices[open.device];
    if (device.left) return Fail(device.leftError);
    switch (code) {
      case IOCTL_STORAGE_GET_DEVICE_NUMBER: {
        if (!device.number || outSize < sizeof(STORAGE_DEVICE_NUMBER)) return Fail(ERROR_INVALID_FUNCTION);
        STORAGE_DEVICE_NUMBER number{};
        number.DeviceType = device.numberType;
        number.DeviceNumber = *device.number;
        number.PartitionNumber = static_cast<DWORD>(-1);
        std::memcpy(out, &number, sizeof number);
        *returned = sizeof number;
        return TRUE;
      }
      case IOCTL_SCSI_GET_ADDRESS:
        if (!device.address || outSize < sizeof(SCSI_ADDRESS)) return Fail(ERROR_INVALID_FUNCTION);
        std::memcpy(out, &*device.address, sizeof(SCSI_ADDRESS));
        *returned = sizeof(SCSI_ADDRESS);
        return TRUE;
      case FSCTL_LOCK_VOLUME:
        locks.push_back(open.path);
        if (device.lockError != 0) return Fail(device.lockError);
        lockedBy[handle] = true;
        return TRUE;
      case FSCTL_UNLOCK_VOLUME:
        unlocks.push_back(open.path);
        lockedBy.erase(handle);
        return TRUE;
      case IOCTL_SCSI_PASS_THROUGH_DIRECT: break;
      default: return Fail(ERROR_INVALID_FUNCTION);
    }
    if (in != out || inSize != sizeof(PassThroughBlock) || outSize != sizeof(PassThroughBlock))
      return Fail(ERROR_INVALID_PARAMETER);
    if (open.access != (GENERIC_READ | GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    auto& block = *static_cast<PassThroughBlock*>(in);
    auto* data = static_cast<std::uint8_t*>(block.request.DataBuffer);
    PassThroughCall call{open.device, open.path, block.request, {}};
    if (block.request.DataIn == kDataOut && data != nullptr)
      call.dataOut.assign(data, data + block.request.DataTransferLength);
    passThroughs.push_back(call);
    if (block.request.Cdb[0] == 0x12 && !inquiryThroughAnswer) {
      std::memset(data, 0, block.request.DataTransferLength);
      data[0] = device.type;
      data[4] = 31;
      std::memcpy(data + 8, (device.vendor + device.product + device.revision).data(), 28);
      block.request.DataTransferLength = std::min<ULONG>(block.request.DataTransferLength, 36);
      return TRUE;
    }
    DWORD error = 0;
    if (!answer) return TRUE;
    // Answered without the lock, as a driver runs beside the caller.
    Answer copy = answer;
    lock.unlock();
    if (copy(open.device, block, data, error)) return TRUE;
    lock.lock();
    return Fail(error);
  }
  BOOL CloseHandle(HANDLE handle) override {
    std::lock_guard lock(mutex);
    closes.push_back(handles.count(handle) != 0 ? handles[handle].path : std::string("?"));
    if (lockedBy.count(handle) != 0) closedLocked.push_back(handles[handle].path);
    handles.erase(handle);
    return TRUE;
  }
  DWORD GetLastError() override { return lastError; }

  // Pass-through requests other than INQUIRY, in order.
  std::vector<PassThroughCall> Commands() {
    std::lock_guard lock(mutex);
    std::vector<PassThroughCall> commands;
    for (const auto& call : passThroughs)
      if (call.request.Cdb[0] != 0x12) commands.push_back(call);
    return commands;
  }
  // Paths opened for commands (read and write).
  std::vector<std::string> OpenedForCommands() {
    std::lock_guard lock(mutex);
    std::vector<std::string> opened;
    for (const auto& open : opens)
      if (open.access != 0) opened.push_back(open.path);
    return opened;
  }

  struct OpenCall {
    std::string path;
    DWORD access;
    DWORD share;
  };
  struct Open {
    std::string path;
    int device;
    DWORD access;
  };
  std::mutex mutex;
  std::vector<FakeDevice> devices;
  std::map<std::string, int> paths;
  std::map<char, UINT> letterTypes;
  std::map<std::string, DWORD> openErrors;
  std::map<HANDLE, Open> handles;
  std::map<HANDLE, bool> lockedBy;
  std::uintptr_t nextHandle = 0x100;
  // Per thread, as the system keeps it.
  static inline thread_local DWORD lastError = 0;
  bool inquiryThroughAnswer = false;
  Answer answer;
  std::vector<OpenCall> opens;
  std::vector<std::string> typeQueries;
  std::vector<PassThroughCall> passThroughs;
  std::vector<std::string> locks, unlocks, closes, closedLocked;

 private:
  BOOL Fail(DWORD error) {
    lastError = error;
    return FALSE;
  }
};

}  // namespace aspispti::test
