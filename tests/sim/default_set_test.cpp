// The built-in default set: one drive that the program's built-in image
// ("DK73", a container with the triple 4C B3 04 FB 00 FF) updates on the
// normal path with no question but the administrator prompt and the
// completion question. Walked through here command by command as the
// program sends them.
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

constexpr std::array<std::uint8_t, 6> kImageTriple = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};

bool TripleValid(const std::uint8_t* t) {
  return t[0] + t[1] == 255 && t[2] + t[3] == 255 && t[4] + t[5] == 255;
}

using DefaultSetTest = SimTest;

TEST_F(DefaultSetTest, OneCdDriveOnOneAdapter) {
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
  SRB_HAInquiry adapter{};
  adapter.SRB_Cmd = SC_HA_INQUIRY;
  ASSERT_EQ(aspisim::SendASPI32Command(&adapter), SS_COMP);
  const std::uint8_t targets = adapter.HA_Unique[3];
  EXPECT_EQ(targets, 8);
  int cdDrives = 0;
  for (std::uint8_t target = 0; target < targets; ++target) {
    SRB_GDEVBlock device{};
    device.SRB_Cmd = SC_GET_DEV_TYPE;
    device.SRB_Target = target;
    if (aspisim::SendASPI32Command(&device) == SS_COMP && device.SRB_DeviceType == DTYPE_CDROM) {
      EXPECT_EQ(target, 0);
      ++cdDrives;
    }
  }
  EXPECT_EQ(cdDrives, 1);
}

TEST_F(DefaultSetTest, TheDefaultTextIsAValidConfiguration) {
  EXPECT_EQ(aspisim::Configure(aspisim::DefaultConfiguration()), "");
  EXPECT_NE(aspisim::Drive(0, 0), nullptr);
}

TEST_F(DefaultSetTest, TheBuiltInImageUpdatesItEndToEndWithoutAQuestion) {
  Client drive;
  // Listing: the drive's line, no boot marker.
  ASSERT_EQ(drive.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(drive.Text(8, 28), "ZOV     DVD-RW VNL-207  DK70");
  EXPECT_NE(drive.Text(20, 4), "SAFE");
  ASSERT_EQ(drive.Run(cmd::ReadDriveInfo()), SS_COMP);

  // Identification: the image's family, a family D model, the page length.
  ASSERT_EQ(drive.Run(cmd::ReadIdentification()), SS_COMP);
  EXPECT_EQ(drive.buffer[0], 'D');
  ASSERT_EQ(drive.Run(cmd::ReadDriveInfo()), SS_COMP);
  EXPECT_EQ(drive.Text(18, 7), "VNL-207");
  const std::uint32_t versionBlock = (drive.buffer[39] << 16) | (drive.buffer[40] << 8) | drive.buffer[41];
  const std::uint32_t pageLength = (drive.buffer[46] << 8) | drive.buffer[47];
  EXPECT_EQ(versionBlock, 0u);
  EXPECT_EQ(pageLength, 128u);

  // Version decision in container mode: a valid triple equal to the image's.
  ASSERT_EQ(drive.Run(cmd::ReadSettingsPage(pageLength)), SS_COMP);
  EXPECT_TRUE(TripleValid(&drive.buffer[122]));
  EXPECT_EQ(std::memcmp(&drive.buffer[122], kImageTriple.data(), 6), 0);
  // Not a refused code.
  EXPECT_EQ(std::string_view("NnJjXx-Pp").find(static_cast<char>(drive.buffer[7])), std::string_view::npos);

  // Revision checks: same second letter, drive number below the image's 73.
  ASSERT_EQ(drive.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(drive.buffer[33], 'K');
  EXPECT_LT((drive.buffer[34] - '0') * 10 + (drive.buffer[35] - '0'), 73);

  // Family D preparation: the stop loop ends at once on "no medium".
  EXPECT_EQ(drive.Run(cmd::PreventMediumRemoval()), SS_COMP);
  EXPECT_EQ(drive.Run(cmd::StartStopUnit()), SS_ERR);
  EXPECT_EQ(drive.LastSense(), kNoMedium);

  // The container in 32 KiB chunks (made even), then ProgramFlash.
  std::vector<std::uint8_t> container = MakeContainer(901133, kImageTriple);
  container.push_back(0);
  for (std::uint32_t at = 0; at < 901166; at += 32768) {
    const std::uint32_t n = std::min<std::uint32_t>(32768, 901166 - at);
    std::memcpy(drive.buffer.data(), container.data() + at, n);
    ASSERT_EQ(drive.Run(cmd::WriteMemory(at, n)), SS_COMP);
  }
  ASSERT_EQ(drive.Run(cmd::ProgramFlash(0, 901165, 0)), SS_COMP);

  // The return: attention, then a sense that ends the ready loop, then the
  // new revision.
  EXPECT_EQ(drive.Run(cmd::TestUnitReady()), SS_ERR);
  EXPECT_EQ(drive.srb.SenseArea[2], 6);
  EXPECT_EQ(drive.Run(cmd::TestUnitReady()), SS_ERR);
  EXPECT_NE(drive.srb.SenseArea[2], 6);
  ASSERT_EQ(drive.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(drive.Text(8, 28), "ZOV     DVD-RW VNL-207  DK73");

  EXPECT_EQ(DriveAt().FlashDigest(0, 901165), Fnv1a64(container.data(), 901165));
  const auto& page = DriveAt().SettingsPage();
  EXPECT_EQ(std::memcmp(&page[122], kImageTriple.data(), 6), 0);
}

}  // namespace
}  // namespace aspisim::test
