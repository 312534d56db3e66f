// A D-Bus daemon of the test's own, listening in a directory of the test and
// gone with it: the restart and inhibitor tests talk to it in place of the
// machine's system bus, which no test may reach.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"
#include "temp_directory.h"

namespace testsupport {

inline constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";

class PrivateBus {
 public:
  explicit PrivateBus(const TempDirectory& dir);
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  bool ready_ = false;
};

}  // namespace testsupport
