// Two real copies of the program: the first one runs on Qt's offscreen
// platform, and a second start must find it, bring it forward and end at once
// without loading the ASPI manager or touching a drive.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <vector>

#include "instance_fixture.h"
#include "winapi/object_names.h"
#include "winapi/window_client.h"
#include "winapi/winapi.h"

namespace instancetest {
namespace {

class ProgramStartTest : public InstanceTest {
 protected:
  // The first copy, in a directory of its own with the simulated manager
  // beside it when there is one, tracing every command to `trace`.
  std::unique_ptr<testsupport::ChildProcess> StartFirstCopy() {
    const std::string directory = WorkingDirectory("first");
#ifdef SIMULATED_ASPI_LIBRARY
    std::filesystem::copy_file(SIMULATED_ASPI_LIBRARY, directory + "/wnaspi32.dll",
                               std::filesystem::copy_options::overwrite_existing);
#endif
    return Start({BURNKIT_PROGRAM}, directory, {{"BURNKIT_SIM_TRACE", root / "first.trace"}});
  }

  // A later start, in a directory whose wnaspi32.dll marks being loaded.
  std::unique_ptr<testsupport::ChildProcess> StartLaterCopy(const std::string& name) {
    return Start({BURNKIT_PROGRAM}, DirectoryWithLoadMarker(name),
                 {{"BURNKIT_TEST_LOAD_MARKER", LoadMarker(name)}, {"BURNKIT_SIM_TRACE", root / (name + ".trace")}});
  }
  std::string LoadMarker(const std::string& name) { return root / (name + ".loaded"); }
};

TEST_F(ProgramStartTest, TheLoadMarkerShowsALoad) {
  // What the tests below rely on to see that a copy did not load the manager.
  testsupport::ScopedEnv marker("BURNKIT_TEST_LOAD_MARKER", LoadMarker("control").c_str());
  testsupport::ScopedWorkingDirectory cwd(DirectoryWithLoadMarker("control"));
  winapi::HMODULE module = winapi::LoadLibraryA(".\\wnaspi32.dll");
  ASSERT_NE(module, nullptr);
  winapi::FreeLibrary(module);
  EXPECT_TRUE(std::filesystem::exists(LoadMarker("control")));
}

TEST_F(ProgramStartTest, ASecondStartBringsTheFirstForwardAndEndsWithoutLoadingTheManager) {
  auto first = StartFirstCopy();
  auto before = AwaitRunningCopy(kTitle);
  ASSERT_TRUE(before.has_value()) << "the first copy never registered its title";
  EXPECT_EQ(before->pid, first->pid());

  auto second = StartLaterCopy("second");
  EXPECT_EQ(second->WaitForExit(kStartTimeout), 0);
  EXPECT_FALSE(std::filesystem::exists(LoadMarker("second")));
  EXPECT_FALSE(std::filesystem::exists(root / "second.trace"));

  auto after = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->pid, first->pid());  // still the first copy's title
  EXPECT_EQ(after->iconicQueries, 1);
  EXPECT_EQ(after->restores, 0);  // it was not minimised
  EXPECT_EQ(after->raises, 1);
  EXPECT_TRUE(first->Running());
}

TEST_F(ProgramStartTest, WhatComesForwardIsTheFirstCopysWindowOrItsMessageBox) {
  auto first = StartFirstCopy();
  ASSERT_TRUE(AwaitRunningCopy(kTitle).has_value());
  auto second = StartLaterCopy("second");
  ASSERT_EQ(second->WaitForExit(kStartTimeout), 0);
  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->raises, 1);
  // The message box of the start-up (caption "Burnkit") when it is open, else
  // the main window (its design caption until the start-up gives it the
  // leading blank).
  EXPECT_TRUE(status->raised == "Burnkit" || status->raised == kMainWindowCaption ||
              status->raised == std::string(kMainWindowCaption).substr(1))
      << status->raised;
}

TEST_F(ProgramStartTest, AnyWindowTitledAsTheApplicationInAnyCaseIsBroughtForward) {
  auto other = Start({WINAPI_TEST_PEER, "window", "zov REMBRICK"}, WorkingDirectory("other"));
  ASSERT_EQ(other->ReadLine(kStartTimeout), "ready");
  auto copy = StartLaterCopy("copy");
  EXPECT_EQ(copy->WaitForExit(kStartTimeout), 0);
  EXPECT_FALSE(std::filesystem::exists(LoadMarker("copy")));
  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, other->pid());
  EXPECT_EQ(status->raises, 1);
}

TEST_F(ProgramStartTest, AWindowCaptionedAsTheMainWindowDoesNotCount) {
  auto other = Start({WINAPI_TEST_PEER, "window", kMainWindowCaption}, WorkingDirectory("other"));
  ASSERT_EQ(other->ReadLine(kStartTimeout), "ready");
  auto first = StartFirstCopy();
  auto status = AwaitRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value()) << "the copy did not start as the first one";
  EXPECT_EQ(status->pid, first->pid());
  auto untouched = winapi::QueryRunningCopy(kMainWindowCaption);
  ASSERT_TRUE(untouched.has_value());
  EXPECT_EQ(untouched->raises, 0);
  EXPECT_EQ(untouched->iconicQueries, 0);
}

TEST_F(ProgramStartTest, TwoCopiesStartedTogetherLeaveExactlyOneRunning) {
  auto a = StartLaterCopy("a");
  auto b = StartLaterCopy("b");
  auto status = AwaitRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(status->pid == a->pid() || status->pid == b->pid());
  auto& winner = status->pid == a->pid() ? a : b;
  auto& loser = status->pid == a->pid() ? b : a;
  EXPECT_EQ(loser->WaitForExit(kStartTimeout), 0);
  EXPECT_TRUE(winner->Running());
  EXPECT_EQ(winapi::QueryRunningCopy(kTitle)->pid, winner->pid());
}

// When another process opens the start lock's file: every try of the lock
// does, so the first and the last open bound a copy's single-instance check,
// however long the copy took to start before it.
class LockFileOpens {
 public:
  LockFileOpens() : watch_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    const auto path = winapi::MutexLockPath(kStartLockName);
    if (watch_ < 0 || !path || ::inotify_add_watch(watch_, path->c_str(), IN_OPEN) < 0)
      ADD_FAILURE() << "cannot watch the start lock's file";
  }
  ~LockFileOpens() {
    if (watch_ >= 0) ::close(watch_);
  }
  LockFileOpens(const LockFileOpens&) = delete;
  LockFileOpens& operator=(const LockFileOpens&) = delete;

  // Notes the opens while the child runs (bounded by the start time-out).
  void WhileRunning(testsupport::ChildProcess& child) {
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (child.Running() && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{watch_, POLLIN, 0};
      ::poll(&entry, 1, 20);
      Take();
    }
    Take();
  }
  const std::vector<std::chrono::steady_clock::time_point>& Times() const { return times_; }

 private:
  void Take() {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(watch_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if ((event->mask & IN_OPEN) != 0) times_.push_back(std::chrono::steady_clock::now());
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  int watch_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

TEST_F(ProgramStartTest, ACopyBusyWithADriveKeepsASecondStartWaitingOnlyAFewSeconds) {
  // It holds the start lock and its title, but handles no message: every
  // request to it waits for its time-out. Before the wait was bounded as a
  // whole, 31 looks of 1.5 s each kept the second start for about 48 s.
  auto busy = Start({WINAPI_TEST_PEER, "busy", kStartLockName, kTitle}, WorkingDirectory("busy"));
  ASSERT_EQ(busy->ReadLine(kStartTimeout), "ready");
  LockFileOpens tries;
  auto second = StartLaterCopy("second");
  tries.WhileRunning(*second);
  EXPECT_EQ(second->WaitForExit(kStartTimeout), 0);
  // Measured from the first try of the lock to the last, not from the
  // process start: how long a copy takes to start under the sanitizers on a
  // busy machine is not the check's to bound. The tries span every look but
  // the first (about 1.5 s here), all within the check's budget of 3 s;
  // twice the budget leaves room for a loaded machine and none for the old
  // 31 looks of 1.5 s.
  ASSERT_GE(tries.Times().size(), 2u) << "the lock was tried again while its holder gave no answer";
  const auto waited = tries.Times().back() - tries.Times().front();
  EXPECT_LT(waited, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_FALSE(std::filesystem::exists(LoadMarker("second")));
  EXPECT_TRUE(busy->Running());
}

TEST_F(ProgramStartTest, AStartWhileTheLockIsHeldWithoutATitleRunsOnceTheLockIsFree) {
  // The holder stands for a copy that has dropped its title and not yet its
  // lock: it lets go once the start has tried the lock twice, that is, while
  // the start is already waiting.
  auto holder = Start({WINAPI_TEST_PEER, "mutex-until-tried", kStartLockName, "2"}, WorkingDirectory("holder"));
  ASSERT_EQ(holder->ReadLine(kStartTimeout), "created");
  auto copy = StartFirstCopy();
  EXPECT_EQ(holder->ReadLine(kStartTimeout), "released") << "the start never tried the lock again";
  auto status = AwaitRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value()) << "the start ended instead of running";
  EXPECT_EQ(status->pid, copy->pid());
  EXPECT_TRUE(copy->Running());
}

TEST_F(ProgramStartTest, ACopyThatWasKilledDoesNotStopTheNextStart) {
  auto first = StartFirstCopy();
  ASSERT_TRUE(AwaitRunningCopy(kTitle).has_value());
  first->Signal(SIGKILL);
  first->WaitForExit(kStartTimeout);
  // Its socket file stays behind; the next copy starts all the same.
  auto next = StartFirstCopy();
  auto status = AwaitRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, next->pid());
}

}  // namespace
}  // namespace instancetest
