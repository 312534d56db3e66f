/*
 * Checks that CreateMutexA reports ERROR_ALREADY_EXISTS when a name is already held, whether by
 * another handle in this process or by another process. The other processes are peers started in
 * their "mutex" mode: each prints "created", "exists" or "failed", then holds the mutex until its
 * standard input closes. Each test gets a fresh runtime directory through the fixture, so names
 * from one test never meet those of another. Closing a peer's input, or killing it, is how a test
 * makes a holder let go.
 */
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_directory.h"
#include "winapi/object_names.h"
#include "winapi/winapi.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::ScopedEnv;
using testsupport::TempDirectory;

// A bound on each wait for a peer's line or exit, so that a silent or hung peer fails the test
// instead of blocking it.
constexpr auto kLineTimeout = 30s;

class MutexTest : public ::testing::Test {
 protected:
  // The peer gets no environment changes, so it inherits this process's variables, including the
  // fixture's XDG_RUNTIME_DIR, and it looks the name up under the same directory as this process.
  std::unique_ptr<ChildProcess> HoldInPeer(const std::string& name) {
    return std::make_unique<ChildProcess>(ChildProcess::Options{{WINAPI_TEST_PEER, "mutex", name}, {}, {}});
  }

  // Members are built in declaration order and destroyed in reverse: the directory exists before
  // the variable points at it, and the variable is dropped before the directory goes.
  TempDirectory runtime;
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(MutexTest, TheSecondCreatorInTheSameProcessFindsItExisting) {
  winapi::HANDLE first = winapi::CreateMutexA(nullptr, winapi::FALSE, "Burnkit start-up");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  winapi::HANDLE second = winapi::CreateMutexA(nullptr, winapi::FALSE, "Burnkit start-up");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_ALREADY_EXISTS);
  // Names are case-sensitive, as on the original platform.
  winapi::HANDLE other = winapi::CreateMutexA(nullptr, winapi::FALSE, "burnkit start-up");
  // Only case differs from the held name, yet this call creates a new mutex rather than finding
  // the held one.
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  EXPECT_EQ(winapi::CloseHandle(second), winapi::TRUE);
  EXPECT_EQ(winapi::CloseHandle(first), winapi::TRUE);
  EXPECT_EQ(winapi::CloseHandle(other), winapi::TRUE);
  // A handle that is already closed is refused, so a double close shows up as FALSE.
  EXPECT_EQ(winapi::CloseHandle(first), winapi::FALSE);  // closed already
  // Closed by its holder, the name is free again.
  winapi::HANDLE again = winapi::CreateMutexA(nullptr, winapi::TRUE, "Burnkit start-up");
  // Asking for initial ownership (TRUE) makes no difference to whether the name counts as
  // existing.
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  winapi::CloseHandle(again);
}

TEST_F(MutexTest, UnnamedMutexesNeverExistAlready) {
  winapi::HANDLE a = winapi::CreateMutexA(nullptr, winapi::FALSE, nullptr);
  // An empty name is treated like no name: it gives a second, distinct unnamed mutex.
  winapi::HANDLE b = winapi::CreateMutexA(nullptr, winapi::FALSE, "");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Only the last call's error is checked here; neither handle is found existing.
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  winapi::CloseHandle(a);
  winapi::CloseHandle(b);
}

TEST_F(MutexTest, AnotherProcessHoldingItMakesItExistUntilItLetsGo) {
  auto holder = HoldInPeer("Burnkit start-up");
  // Waiting for "created" first means the peer holds the name before this process tries it;
  // without this wait the two would race.
  ASSERT_EQ(holder->ReadLine(kLineTimeout), "created");

  winapi::HANDLE mine = winapi::CreateMutexA(nullptr, winapi::FALSE, "Burnkit start-up");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_ALREADY_EXISTS);
  // Closing this process's handle does not free the name, because the holder still has it open, as
  // the second peer's "exists" shows.
  winapi::CloseHandle(mine);
  auto second = HoldInPeer("Burnkit start-up");
  EXPECT_EQ(second->ReadLine(kLineTimeout), "exists");
  second->CloseInput();

  holder->CloseInput();
  // The holder ends on its own once its input closes; only after it has exited is the name
  // expected to be free for the third peer.
  ASSERT_EQ(holder->WaitForExit(kLineTimeout), 0);
  auto third = HoldInPeer("Burnkit start-up");
  EXPECT_EQ(third->ReadLine(kLineTimeout), "created");
}

TEST_F(MutexTest, AHolderThatIsKilledLetsGoToo) {
  auto holder = HoldInPeer("Burnkit start-up");
  ASSERT_EQ(holder->ReadLine(kLineTimeout), "created");
  // SIGKILL runs none of the holder's own clean-up, so a free name afterwards shows that release
  // does not depend on the holder calling CloseHandle. The exit result is not checked, because
  // WaitForExit gives nothing for a child ended by a signal.
  holder->Signal(SIGKILL);
  holder->WaitForExit(kLineTimeout);
  winapi::HANDLE mine = winapi::CreateMutexA(nullptr, winapi::FALSE, "Burnkit start-up");
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  winapi::CloseHandle(mine);
}

TEST_F(MutexTest, OfManyProcessesStartedTogetherExactlyOneCreatesIt) {
  std::vector<std::unique_ptr<ChildProcess>> peers;
  // All six peers are started before any line is read, so their creations overlap in time.
  for (int i = 0; i < 6; ++i) peers.push_back(HoldInPeer("Burnkit start-up"));
  int created = 0, existing = 0;
  for (auto& peer : peers) {
    // A peer that fails or times out adds to neither count, so the two totals together catch it.
    auto line = peer->ReadLine(kLineTimeout);
    created += line == "created";
    existing += line == "exists";
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(existing, 5);
}

TEST_F(MutexTest, APlantedLinkInPlaceOfTheLockFileIsNotFollowed) {
  // The lock path for the name is computed before the mutex exists, so the symbolic link can be
  // put in its place first.
  auto path = winapi::MutexLockPath("Burnkit start-up");
  ASSERT_TRUE(path.has_value());
  const std::string target = runtime / "target";
  std::filesystem::create_symlink(target, *path);
  EXPECT_EQ(winapi::CreateMutexA(nullptr, winapi::FALSE, "Burnkit start-up"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_ACCESS_DENIED);
  // The target never appearing shows that creation did not open the file through the link.
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
