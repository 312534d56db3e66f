// The kernel as an SG manager test wants it: opens that succeed, or fail as
// the test says or as the real call would for a node that is not in /dev, and
// an SG_IO that answers through a function, optionally held until released.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "aspi/sg/system_calls.h"

namespace aspisg::test {

class FakeCalls final : public SystemCalls {
 public:
  int Open(const std::string& path, int flags) override {
    std::lock_guard lock(mutex);
    opens.push_back({path, flags});
    if (openError != 0) return -openError;
    if (const auto it = openErrors.find(path); it != openErrors.end()) return -it->second;
    // Not (or no longer) in /dev: what open(2) says.
    if (!std::filesystem::exists(path)) return -ENOENT;
    paths[nextDescriptor] = path;
    return nextDescriptor++;
  }
  int SgIo(int descriptor, sg_io_hdr_t& header) override {
    std::unique_lock lock(mutex);
    calls.push_back({descriptor, header.interface_id, header.dxfer_direction, header.cmd_len, header.dxfer_len,
                     header.timeout, std::vector<std::uint8_t>(header.cmdp, header.cmdp + header.cmd_len)});
    if (holding) {
      ++held;
      changed.notify_all();
      changed.wait(lock, [this] { return !holding; });
    }
    if (const auto it = detached.find(descriptor); it != detached.end()) {
      if (it->second.error != 0) return -it->second.error;
      header.host_status = it->second.hostStatus;
      return 0;
    }
    return answer ? answer(descriptor, header) : 0;
  }
  void Close(int descriptor) override {
    std::lock_guard lock(mutex);
    closed.push_back(descriptor);
  }
  void Release() {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    changed.notify_all();
  }
  void WaitUntilHeld() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return held != 0; });
  }
  // The device behind every descriptor open on the node has left: SG_IO on
  // them fails with the errno, or (error 0) ends with the host status, as the
  // kernel answers on a node whose device was removed.
  void Detach(const std::string& path, int error = ENODEV, std::uint16_t hostStatus = 0) {
    std::lock_guard lock(mutex);
    for (const auto& [descriptor, opened] : paths)
      if (opened == path) detached[descriptor] = {error, hostStatus};
  }
  // The node a descriptor was opened on ("" for one never handed out). For
  // use inside the answer function, which runs with the mutex held.
  std::string PathOf(int descriptor) const {
    const auto it = paths.find(descriptor);
    return it == paths.end() ? std::string{} : it->second;
  }

  struct OpenCall {
    std::string path;
    int flags;
  };
  struct IoCall {
    int descriptor;
    int interfaceId;
    int direction;
    unsigned cmdLen;
    unsigned dxferLen;
    unsigned timeout;
    std::vector<std::uint8_t> cdb;
  };
  std::mutex mutex;
  std::condition_variable changed;
  // Every open fails with this errno when not 0.
  int openError = 0;
  // Opens of one node fail with its errno (another program holds it: EBUSY).
  std::map<std::string, int> openErrors;
  int nextDescriptor = 100;
  bool holding = false;
  int held = 0;
  std::function<int(int, sg_io_hdr_t&)> answer;
  std::map<int, std::string> paths;
  struct Departure {
    int error;
    std::uint16_t hostStatus;
  };
  std::map<int, Departure> detached;
  std::vector<OpenCall> opens;
  std::vector<IoCall> calls;
  std::vector<int> closed;
};

}  // namespace aspisg::test
