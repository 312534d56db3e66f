// A pass-through manager on a stood-in Windows, and requests sent to it as
// the program sends them, with a deadline on the wait for the final status.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "aspi/spti/manager.h"
#include "fake_pass_through.h"

namespace aspispti::test {

// Reads the status with an acquire load, since the manager may finish the request on another
// thread while the test polls.
inline std::uint8_t LoadStatus(SRB_ExecSCSICmd& srb) {
  return std::atomic_ref<std::uint8_t>(srb.SRB_Status).load(std::memory_order_acquire);
}

class SptiFixture : public ::testing::Test {
 protected:
  // The manager gets the fake as its Windows calls and the fixture's device list, and every line
  // it reports is collected into messages.
  void Start() {
    Options options;
    options.calls = &windows;
    options.devices = devices;
    options.report = [this](const std::string& line) { messages.push_back(line); };
    manager = std::make_unique<Manager>(std::move(options));
  }
  void Prepare(std::uint8_t adapter, std::uint8_t target, std::initializer_list<std::uint8_t> cdb,
               std::uint8_t flags, std::uint32_t length) {
    // Everything before SenseArea is zeroed and the sense area filled with 0xCC, so a test can
    // tell whether sense was written. SRB_CDBLen is always 12, and the unlisted block bytes stay
    // zero.
    std::memset(&srb, 0, offsetof(SRB_ExecSCSICmd, SenseArea));
    std::memset(srb.SenseArea, 0xCC, sizeof srb.SenseArea);
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Flags = flags;
    srb.SRB_BufLen = length;
    srb.SRB_BufPointer = buffer.data();
    srb.SRB_SenseLen = 18;
    srb.SRB_CDBLen = 12;
    std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
  }
  // Sends and waits for the final status, as the program does.
  std::uint8_t Run() {
    const std::uint32_t returned = manager->Send(&srb);
    // A status returned at once is final. Only SS_PENDING is polled, yielding, until it changes or
    // 60 seconds pass.
    if (returned != SS_PENDING) return static_cast<std::uint8_t>(returned);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (LoadStatus(srb) == SS_PENDING) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the request never left SS_PENDING";
        return SS_PENDING;
      }
      std::this_thread::yield();
    }
    return LoadStatus(srb);
  }
  std::uint8_t DeviceType(std::uint8_t adapter, std::uint8_t target, std::uint8_t* type = nullptr) {
    SRB_GDEVBlock block{};
    block.SRB_Cmd = SC_GET_DEV_TYPE;
    block.SRB_HaId = adapter;
    block.SRB_Target = target;
    const auto status = static_cast<std::uint8_t>(manager->Send(&block));
    // Any returned device type is copied out, failed status or not.
    if (type != nullptr) *type = block.SRB_DeviceType;
    return status;
  }

  FakePassThrough windows;
  std::vector<std::string> devices;
  std::vector<std::string> messages;
  std::unique_ptr<Manager> manager;
  SRB_ExecSCSICmd srb{};
  // 64 KiB of 0xEE, so any byte the manager never wrote is recognisable.
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536, 0xEE);
};

}  // namespace aspispti::test
