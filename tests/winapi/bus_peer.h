// The peer program started against a given bus address, with the system bus
// variable unset so that nothing it does can reach the machine's own bus.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "child_process.h"

inline std::unique_ptr<testsupport::ChildProcess> BusPeer(const std::string& mode, const std::string& address) {
  return std::make_unique<testsupport::ChildProcess>(testsupport::ChildProcess::Options{
      {WINAPI_TEST_PEER, mode, address}, {{"DBUS_SYSTEM_BUS_ADDRESS", std::nullopt}}, {}});
}
