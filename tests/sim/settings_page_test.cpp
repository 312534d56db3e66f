// Settings page 7: kept by the drive, read, changed in place and written back
// whole, and refused when the request is not exactly a page-7 transfer.
#include <numeric>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// The first 16 bytes count up from 0, byte6 and byte7 override two of them, and the triple sets
// bytes 122..127; bytes not given read as zero.
constexpr std::string_view kPatternPage = R"({"adapters": [{"devices": [{"target": 0,
  "settings_page": {"bytes": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15], "byte6": 66, "byte7": "N",
                    "triple": [1, 254, 2, 253, 3, 252]}}]}]})";

using SettingsPageTest = SimTest;

TEST_F(SettingsPageTest, ReadsTheConfiguredPage) {
  Use(kPatternPage);
  Client client;
  ASSERT_EQ(client.Run(cmd::ReadSettingsPage()), SS_COMP);
  EXPECT_EQ(client.buffer[5], 5);
  EXPECT_EQ(client.buffer[6], 66);
  EXPECT_EQ(client.buffer[7], 'N');
  EXPECT_EQ(client.buffer[15], 15);
  // Bytes past the 16 configured ones read as zero.
  EXPECT_EQ(client.buffer[16], 0);
  EXPECT_EQ(std::vector<std::uint8_t>(client.buffer.begin() + 122, client.buffer.begin() + 128),
            (std::vector<std::uint8_t>{1, 254, 2, 253, 3, 252}));
}

TEST_F(SettingsPageTest, AChangedPageWrittenBackIsWhatTheDriveKeeps) {
  Client client;
  ASSERT_EQ(client.Run(cmd::ReadSettingsPage()), SS_COMP);
  // The page as read, so the expected result differs from it only in the two edited bytes.
  const std::vector<std::uint8_t> before(client.buffer.begin(), client.buffer.begin() + 128);
  client.buffer[6] = 7;
  client.buffer[7] = 'E';
  // The write sends the whole 128-byte buffer, so the drive must keep the edited copy.
  ASSERT_EQ(client.Run(cmd::WriteSettingsPage()), SS_COMP);
  // Overwriting the buffer forces the following read to refill all 128 bytes.
  std::fill(client.buffer.begin(), client.buffer.begin() + 128, 0xCC);
  ASSERT_EQ(client.Run(cmd::ReadSettingsPage()), SS_COMP);

  std::vector<std::uint8_t> expected = before;
  expected[6] = 7;
  expected[7] = 'E';
  EXPECT_EQ(std::vector<std::uint8_t>(client.buffer.begin(), client.buffer.begin() + 128), expected);
  const auto& kept = DriveAt().SettingsPage();
  EXPECT_EQ(std::vector<std::uint8_t>(kept.begin(), kept.end()), expected);
  // The write counter shows exactly one write reached the page.
  EXPECT_EQ(DriveAt().SettingsPageWrites(), 1u);
}

TEST_F(SettingsPageTest, AShortWriteChangesOnlyItsBytes) {
  Use(kPatternPage);
  Client client;
  std::fill(client.buffer.begin(), client.buffer.begin() + 4, 0xEE);
  // Four bytes replace page bytes 0..3; byte 4 and the triple at byte 127 keep their configured
  // values.
  ASSERT_EQ(client.Run(cmd::WriteSettingsPage(4)), SS_COMP);
  const auto& page = DriveAt().SettingsPage();
  EXPECT_EQ(page[3], 0xEE);
  EXPECT_EQ(page[4], 4);
  EXPECT_EQ(page[127], 252);
}

TEST_F(SettingsPageTest, WritesThatAreNotExactlyAPage7TransferAreRefused) {
  Use(kPatternPage);
  struct Case {
    const char* name;
    Cdb cdb;
  };
  // The block says 128 while SRB_BufLen says 127, so the disagreement between them is the only
  // thing wrong.
  Cdb lengthDisagrees = cmd::WriteSettingsPage(128);
  lengthDisagrees.length = 127;
  // Each row breaks one rule: a page other than 7 (0x0107 has 7 only in its low byte), a length
  // beyond the 128-byte page, or block and buffer lengths that differ.
  const Case cases[] = {
      {"page 6", cmd::WriteSettingsPage(128, 6)},
      {"page 0x0107", cmd::WriteSettingsPage(128, 0x0107)},
      {"longer than the page", cmd::WriteSettingsPage(129)},
      {"buffer length differs from the block's", lengthDisagrees},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    std::fill(client.buffer.begin(), client.buffer.end(), 0x99);
    EXPECT_EQ(client.Run(c.cdb), SS_ERR);
    EXPECT_EQ(client.LastSense(), kInvalidField);
    // Byte 0 stays the pattern's 0 and the write counter stays 0, so a refused write changes
    // nothing.
    EXPECT_EQ(DriveAt().SettingsPage()[0], 0);
    EXPECT_EQ(DriveAt().SettingsPageWrites(), 0u);
  }
}

TEST_F(SettingsPageTest, OnlyPage7CanBeRead) {
  Client client;
  EXPECT_EQ(client.Run(cmd::ReadSettingsPage(128, 8)), SS_ERR);
  EXPECT_EQ(client.LastSense(), kInvalidField);
}

TEST_F(SettingsPageTest, ShorterPageLengthReadsOnlyThatMuch) {
  Use(R"({"adapters": [{"devices": [{"target": 0, "settings_page_length": 100,
          "settings_page": {"triple": [9, 246, 9, 246, 9, 246]}}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::ReadDriveInfo()), SS_COMP);
  // The drive-info record holds the page length big-endian in bytes 46..47, here 100.
  const std::uint32_t length = (client.buffer[46] << 8) | client.buffer[47];
  ASSERT_EQ(length, 100u);
  std::fill(client.buffer.begin(), client.buffer.end(), 0x55);
  // Only 100 bytes are read: byte 99 is the last, and bytes from 100 on keep the 0x55 fill.
  ASSERT_EQ(client.Run(cmd::ReadSettingsPage(length)), SS_COMP);
  EXPECT_EQ(client.buffer[99], 0);
  // The triple at 122..127 lies beyond what was read.
  EXPECT_EQ(client.buffer[122], 0x55);
}

}  // namespace
}  // namespace aspisim::test
