// The restart request, run in a child process that is given the address of
// the bus to use, a private one of this test or none at all: no test here can
// reach the machine's own logind.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "bus_peer.h"
#include "child_process.h"
#include "private_bus.h"
#include "temp_directory.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::kDbusDaemon;
using testsupport::PrivateBus;
using testsupport::TempDirectory;

constexpr auto kTimeout = 30s;

TEST(ExitWindowsEx, WithoutASystemBusNothingHappensAndItSaysFalse) {
  TempDirectory dir;
  auto peer = BusPeer("reboot", "unix:path=" + dir.path() + "/no-bus-here");
  EXPECT_EQ(peer->ReadLine(kTimeout), "FALSE");
  EXPECT_EQ(peer->WaitForExit(kTimeout), 0);
}

TEST(ExitWindowsEx, OnABusWithoutLogindItSaysFalse) {
  if (!std::filesystem::exists(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDirectory dir;
  PrivateBus bus(dir);
  ASSERT_TRUE(bus.ready());
  auto peer = BusPeer("reboot", bus.address());
  EXPECT_EQ(peer->ReadLine(kTimeout), "FALSE");
  EXPECT_EQ(peer->WaitForExit(kTimeout), 0);
}

TEST(ExitWindowsEx, AsksLogindForAnInteractiveReboot) {
  if (!std::filesystem::exists(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDirectory dir;
  PrivateBus bus(dir);
  ASSERT_TRUE(bus.ready());
  auto logind = BusPeer("logind", bus.address());
  ASSERT_EQ(logind->ReadLine(kTimeout), "ready");
  auto peer = BusPeer("reboot", bus.address());
  EXPECT_EQ(logind->ReadLine(kTimeout), "reboot interactive=true signature=b");
  EXPECT_EQ(peer->ReadLine(kTimeout), "TRUE");
  EXPECT_EQ(peer->WaitForExit(kTimeout), 0);
}

TEST(ExitWindowsEx, ThePeerRefusesAnyBusButAPrivateOne) {
  // The guard that keeps these tests away from the machine's own bus.
  for (const char* mode : {"reboot", "inhibit"}) {
    for (const char* address : {"", "unix:path=/run/dbus/system_bus_socket",
                                "unix:path=/var/run/dbus/system_bus_socket"}) {
      SCOPED_TRACE(std::string(mode) + " " + address);
      auto peer = BusPeer(mode, address);
      EXPECT_EQ(peer->ReadLine(kTimeout), "refused");
    }
  }
}

}  // namespace
