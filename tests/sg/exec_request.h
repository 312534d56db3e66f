// An execute request as the program builds it (12-byte block, 18 sense
// bytes), and the wait for its final status with a deadline, so that a
// worker that never finishes fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <thread>

#include "common/aspi.h"

namespace aspisg::test {

inline std::uint8_t LoadStatus(SRB_ExecSCSICmd& srb) {
  return std::atomic_ref<std::uint8_t>(srb.SRB_Status).load(std::memory_order_acquire);
}

inline void PrepareExec(SRB_ExecSCSICmd& srb, std::uint8_t adapter, std::uint8_t target,
                        std::initializer_list<std::uint8_t> cdb, std::uint8_t flags, std::uint32_t length,
                        std::uint8_t* buffer) {
  std::memset(&srb, 0, offsetof(SRB_ExecSCSICmd, SenseArea));
  srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = adapter;
  srb.SRB_Target = target;
  srb.SRB_Flags = flags;
  srb.SRB_BufLen = length;
  srb.SRB_BufPointer = buffer;
  srb.SRB_SenseLen = 18;
  srb.SRB_CDBLen = 12;
  std::copy(cdb.begin(), cdb.end(), srb.CDBByte);
}

// The final status; SS_PENDING (and a failure) if the worker has not
// finished within a time no stood-in kernel ever needs.
inline std::uint8_t AwaitFinalStatus(SRB_ExecSCSICmd& srb) {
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

}  // namespace aspisg::test
