// The start of a copy against a running copy, with the peer program taking
// the program's part: it starts as the program does (look for the title, hand
// over, or take the start lock and register), so the hand-over can be checked
// in the states the program itself cannot be put in from outside, such as
// minimised behind a message box.
#include <filesystem>

#include "instance_fixture.h"
#include "winapi/window_client.h"
#include "winapi/winapi.h"

namespace instancetest {
namespace {

class PeerStartTest : public InstanceTest {
 protected:
  std::unique_ptr<testsupport::ChildProcess> StartPeer(std::vector<std::string> args) {
    args.insert(args.begin(), WINAPI_TEST_PEER);
    return Start(args, WorkingDirectory("peer"));
  }
};

TEST_F(PeerStartTest, ASecondStartRestoresTheMinimisedFirstCopyAndRaisesItsMessageBox) {
  auto first = StartPeer({"start", kTitle, "--minimized", "--popup", "Burnkit"});
  ASSERT_EQ(first->ReadLine(kStartTimeout), "ready");
  auto second = StartPeer({"start", "zov REMBRICK"});
  EXPECT_EQ(second->ReadLine(kStartTimeout), "handed over");
  EXPECT_EQ(second->WaitForExit(kStartTimeout), 0);

  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, first->pid());
  EXPECT_EQ(status->iconicQueries, 1);
  EXPECT_EQ(status->restores, 1);
  EXPECT_EQ(status->raises, 1);
  EXPECT_EQ(status->raised, "Burnkit");
  EXPECT_TRUE(first->Running());
}

TEST_F(PeerStartTest, AWindowThatIsNotMinimisedIsOnlyRaised) {
  auto first = StartPeer({"start", kTitle});
  ASSERT_EQ(first->ReadLine(kStartTimeout), "ready");
  auto second = StartPeer({"start", kTitle});
  EXPECT_EQ(second->WaitForExit(kStartTimeout), 0);
  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->restores, 0);
  EXPECT_EQ(status->raises, 1);
}

TEST_F(PeerStartTest, OfTwoCopiesStartedTogetherOneRunsAndTheOtherEnds) {
  auto a = StartPeer({"start", kTitle});
  auto b = StartPeer({"start", kTitle});
  const auto lineA = a->ReadLine(kStartTimeout);
  const auto lineB = b->ReadLine(kStartTimeout);
  // The later one either finds the earlier's window already or loses the lock.
  const bool aRuns = lineA == "ready";
  const bool bRuns = lineB == "ready";
  ASSERT_NE(aRuns, bRuns) << "a: " << lineA.value_or("(nothing)") << ", b: " << lineB.value_or("(nothing)");
  auto& loser = aRuns ? b : a;
  EXPECT_EQ(loser->WaitForExit(kStartTimeout), 0);
  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, (aRuns ? a : b)->pid());
}

}  // namespace
}  // namespace instancetest
