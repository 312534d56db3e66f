// Sleep and shutdown held off during a flash: the holder in a child process
// that is given the address of the bus to use, a private one of this test
// with a stand-in logind that hands out a pipe as logind does, or none at
// all. The stand-in sees the lock end when the last copy of its pipe closes.
#include <chrono>
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "bus_peer.h"
#include "child_process.h"
#include "private_bus.h"
#include "temp_directory.h"
#include "winapi/shutdown_inhibitor.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::kDbusDaemon;
using testsupport::PrivateBus;
using testsupport::TempDirectory;

constexpr auto kTimeout = 30s;

class InhibitorOnAPrivateBus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_ = std::make_unique<PrivateBus>(dir_);
    ASSERT_TRUE(bus_->ready());
    logind_ = BusPeer("logind", bus_->address());
    ASSERT_EQ(logind_->ReadLine(kTimeout), "ready");
  }

  // Starts a holder and checks what logind was asked for.
  std::unique_ptr<ChildProcess> StartHolder() {
    auto holder = BusPeer("inhibit", bus_->address());
    EXPECT_EQ(logind_->ReadLine(kTimeout), std::string("inhibit shutdown:sleep:idle Burnkit ") +
                                               winapi::kInhibitorWhy + " block signature=ssss");
    EXPECT_EQ(holder->ReadLine(kTimeout), "held");
    return holder;
  }

  // How many locks the stand-in sees held at this moment.
  std::optional<std::string> HeldNow() {
    auto ask = BusPeer("held", bus_->address());
    return ask->ReadLine(kTimeout);
  }

  TempDirectory dir_;
  std::unique_ptr<PrivateBus> bus_;
  std::unique_ptr<ChildProcess> logind_;
};

TEST_F(InhibitorOnAPrivateBus, IsTakenWithWhatItHoldsOffWhoAndWhy) {
  auto holder = StartHolder();
  EXPECT_EQ(HeldNow(), "held=1") << "the holder keeps the descriptor open";
  holder->CloseInput();
  EXPECT_EQ(holder->ReadLine(kTimeout), "released");
  EXPECT_EQ(logind_->ReadLine(kTimeout), "released") << "the descriptor closed on release";
  EXPECT_EQ(HeldNow(), "held=0");
  EXPECT_TRUE(holder->Running()) << "released by the holder, not by its end";
}

TEST_F(InhibitorOnAPrivateBus, EndsWhenTheHolderIsKilled) {
  auto holder = StartHolder();
  holder->Signal(SIGKILL);
  EXPECT_EQ(logind_->ReadLine(kTimeout), "released");
  EXPECT_EQ(holder->WaitForExit(kTimeout), std::nullopt) << "it died by the signal";
}

TEST_F(InhibitorOnAPrivateBus, TwoHoldersHoldTwoLocks) {
  auto first = StartHolder();
  auto second = StartHolder();
  EXPECT_EQ(HeldNow(), "held=2");
  first->Signal(SIGKILL);
  EXPECT_EQ(logind_->ReadLine(kTimeout), "released");
  EXPECT_EQ(HeldNow(), "held=1");
  second->CloseInput();
  EXPECT_EQ(second->ReadLine(kTimeout), "released");
  EXPECT_EQ(logind_->ReadLine(kTimeout), "released");
}

TEST(ShutdownInhibitor, WithoutASystemBusNothingIsHeldAndNothingFails) {
  TempDirectory dir;
  auto holder = BusPeer("inhibit", "unix:path=" + dir.path() + "/no-bus-here");
  EXPECT_EQ(holder->ReadLine(kTimeout), "none");
  holder->CloseInput();
  EXPECT_EQ(holder->ReadLine(kTimeout), "released");
}

TEST(ShutdownInhibitor, OnABusWithoutLogindNothingIsHeld) {
  if (!std::filesystem::exists(kDbusDaemon)) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDirectory dir;
  PrivateBus bus(dir);
  ASSERT_TRUE(bus.ready());
  auto holder = BusPeer("inhibit", bus.address());
  EXPECT_EQ(holder->ReadLine(kTimeout), "none");
}

}  // namespace
