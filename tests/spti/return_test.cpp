// A drive that restarts (after programming its flash) is found again at its
// address, under whatever path Windows gives it when it is back, by its
// INQUIRY identity; no other drive is ever taken for it, and a command that
// may have changed the drive is never sent twice.
#include <gtest/gtest.h>

#include "manager_client.h"

namespace aspispti::test {
namespace {

class SptiReturn : public SptiFixture {
 protected:
  void SetUp() override {
    windows.SetLetter('d', DRIVE_CDROM);
    windows.SetLetter('e', DRIVE_CDROM);
    FakeDevice first;
    first.number = 0;
    drive = windows.AddDevice(first);
    windows.Bind("\\\\.\\d:", drive);
    FakeDevice second;
    second.number = 1;
    second.product = "OTHER DRIVE     ";
    other = windows.AddDevice(second);
    windows.Bind("\\\\.\\e:", other);
    Start();
    ASSERT_EQ(manager->SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
    windows.answer = [this](int device, PassThroughBlock&, std::uint8_t*, DWORD&) {
      answeredBy.push_back(device);
      return true;
    };
  }
  // The drive restarts: gone from its letter, back as a new device (new
  // number, a firmware revision of its own) under `path`.
  int Restart(const std::string& path) {
    windows.Leave(drive);
    FakeDevice back;
    back.number = 7;
    back.revision = "DK73";
    const int again = windows.AddDevice(back);
    windows.Bind(path, again);
    return again;
  }
  std::uint8_t TestUnitReady() {
    Prepare(0, 0, {0x00}, 0, 0);
    return Run();
  }

  int drive = -1;
  int other = -1;
  std::vector<int> answeredBy;
};

TEST_F(SptiReturn, ADriveBackUnderAnotherLetterAnswersAtItsAddress) {
  ASSERT_EQ(TestUnitReady(), SS_COMP);
  // Away: the dead handle makes the manager look for it; nothing has its
  // identity yet, so the address answers as an empty one.
  windows.Leave(drive);
  EXPECT_EQ(TestUnitReady(), SS_NO_DEVICE);
  EXPECT_EQ(srb.SRB_HaStat, HASTAT_SEL_TO);
  EXPECT_EQ(TestUnitReady(), SS_NO_DEVICE);
  // Back, as f: (the letter d: went to nothing): the same address reaches it.
  windows.SetLetter('f', DRIVE_CDROM);
  FakeDevice back;
  back.number = 7;
  back.revision = "DK73";
  const int again = windows.AddDevice(back);
  windows.Bind("\\\\.\\f:", again);
  EXPECT_EQ(TestUnitReady(), SS_COMP);
  EXPECT_EQ(answeredBy.back(), again);
  EXPECT_EQ(manager->Drives().at(0).path, "\\\\.\\f:");
  EXPECT_EQ(manager->Drives().at(0).target, 0);
  // The old handle was let go, and the new one holds the volume lock.
  EXPECT_EQ(windows.locks.back(), "\\\\.\\f:");
  EXPECT_EQ(std::count(answeredBy.begin(), answeredBy.end(), other), 0) << "the other drive is never taken for it";
}

// Wine (and a driver that cannot say better) reports a request on a device
// that has gone as a general failure, not as "no such device". Whether the
// drive left is then judged by looking for it, so that it is still found
// again when it comes back, and its address answers as an empty one
// meanwhile, as for a drive that said it had gone.
TEST_F(SptiReturn, ADriveGoneBehindAGeneralFailureIsLookedForAndFoundAgain) {
  ASSERT_EQ(TestUnitReady(), SS_COMP);
  windows.devices[drive].leftError = ERROR_GEN_FAILURE;
  windows.Leave(drive);
  EXPECT_EQ(TestUnitReady(), SS_NO_DEVICE);
  EXPECT_EQ(srb.SRB_HaStat, HASTAT_SEL_TO);
  EXPECT_EQ(TestUnitReady(), SS_NO_DEVICE);
  // Back at its letter on a new device, as the guest re-points d: after a restart.
  FakeDevice back;
  back.number = 7;
  back.revision = "DK73";
  const int again = windows.AddDevice(back);
  windows.Bind("\\\\.\\d:", again);
  EXPECT_EQ(TestUnitReady(), SS_COMP);
  ASSERT_FALSE(answeredBy.empty());
  EXPECT_EQ(answeredBy.back(), again);
}

// A general failure of a drive that is still there stays the adapter's error
// of that one command; the drive keeps its address and answers the next.
TEST_F(SptiReturn, AGeneralFailureOfADriveStillThereFailsOnlyThatCommand) {
  ASSERT_EQ(TestUnitReady(), SS_COMP);
  bool failOnce = true;
  windows.answer = [&](int device, PassThroughBlock&, std::uint8_t*, DWORD& error) {
    answeredBy.push_back(device);
    if (failOnce) {
      failOnce = false;
      error = ERROR_GEN_FAILURE;
      return false;
    }
    return true;
  };
  // A write: whatever happened, it is not sent again.
  const auto before = answeredBy.size();
  Prepare(0, 0, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, SRB_DIR_OUT, 16);
  EXPECT_EQ(Run(), SS_ERR);
  EXPECT_NE(srb.SRB_HaStat, HASTAT_OK);
  EXPECT_EQ(answeredBy.size(), before + 1) << "the write went once";
  EXPECT_EQ(TestUnitReady(), SS_COMP);
  EXPECT_EQ(answeredBy.back(), drive);
}

TEST_F(SptiReturn, ABackUnderNoLetterIsFoundByItsCdRomPath) {
  Restart("\\\\.\\CdRom4");
  EXPECT_EQ(TestUnitReady(), SS_COMP);
  EXPECT_EQ(manager->Drives().at(0).path, "\\\\.\\CdRom4");
}

TEST_F(SptiReturn, AReadFollowsTheDriveOnceButAWriteIsNeverSentTwice) {
  const int again = Restart("\\\\.\\f:");
  windows.SetLetter('f', DRIVE_CDROM);
  // The handle dies under READ MEMORY: sent once more, to the drive back.
  Prepare(0, 0, {0xF3, 0x0F, 0x81, 0, 0, 0, 0, 0, 0x10, 0}, SRB_DIR_IN, 4096);
  EXPECT_EQ(Run(), SS_COMP);
  EXPECT_EQ(answeredBy, std::vector<int>{again});

  // Again, under WRITE MEMORY: it may have been carried out, so it fails and
  // the next command finds the drive.
  const int third = [&] {
    windows.Leave(again);
    FakeDevice back;
    back.number = 8;
    const int index = windows.AddDevice(back);
    windows.Bind("\\\\.\\f:", index);
    return index;
  }();
  Prepare(0, 0, {0xF3, 0x0F, 0x82, 0, 0, 0, 0, 0, 0x10, 0}, SRB_DIR_OUT, 4096);
  EXPECT_EQ(Run(), SS_NO_DEVICE);
  EXPECT_EQ(answeredBy, std::vector<int>{again}) << "the write reached nobody a second time";
  EXPECT_EQ(TestUnitReady(), SS_COMP);
  EXPECT_EQ(answeredBy.back(), third);
}

TEST_F(SptiReturn, ADriveBackWithTheDeviceNumberOfAHeldDriveIsStillFound) {
  // Wine's one number for every device: the drive back at f: answers with
  // the number of the drive held at e:, and is the drive all the same.
  ASSERT_EQ(DeviceType(0, 1), SS_COMP);  // e: held
  windows.SetLetter('f', DRIVE_CDROM);
  windows.Leave(drive);
  FakeDevice back;
  back.number = 1;  // e:'s
  const int again = windows.AddDevice(back);
  windows.Bind("\\\\.\\f:", again);
  EXPECT_EQ(TestUnitReady(), SS_COMP);
  EXPECT_EQ(answeredBy, std::vector<int>{again});
}

TEST_F(SptiReturn, AnotherDriveAtTheOldLetterIsNeverTakenForIt) {
  windows.Leave(drive);
  FakeDevice stranger;
  stranger.number = 9;
  stranger.product = "SOMEONE ELSE    ";
  windows.Bind("\\\\.\\d:", windows.AddDevice(stranger));
  EXPECT_EQ(TestUnitReady(), SS_NO_DEVICE);
  EXPECT_EQ(DeviceType(0, 0), SS_NO_DEVICE);
  EXPECT_TRUE(answeredBy.empty());
}

}  // namespace
}  // namespace aspispti::test
