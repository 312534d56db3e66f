// The identity records a simulated drive returns, byte for byte, and the rule
// that a data-in command never writes more than the record, the allocation
// length it names and SRB_BufLen.
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

constexpr std::string_view kDrive = R"({"adapters": [{"devices": [{
  "target": 2, "vendor": "ZOV", "product": "DVD+RW KHM-614X", "revision": "CB05",
  "family": "C", "model": "KHM-614", "version_block_offset": 1193046, "settings_page_length": 100,
  "flash_size": 1048576
}]}]})";

using RecordTest = SimTest;

// Use installs kDrive, so this client addresses adapter 0, target 2, where the only configured
// device sits.
TEST_F(RecordTest, InquiryDataCarriesTypeVendorProductAndRevision) {
  Use(kDrive);
  Client client(0, 2);
  // Inquiry() asks for 36 bytes in the block and sends SRB_BufLen 36, so the whole standard record
  // comes back.
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(client.buffer[0], DTYPE_CDROM);
  EXPECT_EQ(client.buffer[4], 31);  // additional length: 36 bytes in all
  // Text reads a fixed count of raw bytes, so the space padding of the vendor and product fields
  // is part of the expected strings: the 15-character product is padded to 16.
  EXPECT_EQ(client.Text(8, 8), "ZOV     ");
  EXPECT_EQ(client.Text(16, 16), "DVD+RW KHM-614X ");
  EXPECT_EQ(client.Text(32, 4), "CB05");
  // The trace records how many bytes went to the buffer; 36 shows nothing was written past the
  // record.
  EXPECT_EQ(aspisim::Trace().back().dataInLength, 36u);
}

TEST_F(RecordTest, TheLoaderShowsItsBootMarkerAndItsFlashSize) {
  // Only loader_state is set here, so vendor, revision and flash size keep the built-in defaults.
  Use(R"({"adapters": [{"devices": [{"target": 0, "product": "DVD-RW VNL-207", "loader_state": true}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  // In the loader the boot marker covers bytes 20..23 of the product field while the rest of the
  // product stays, which is why the two checks read overlapping ranges.
  EXPECT_EQ(client.Text(16, 16), "DVD-SAFENL-207  ");
  EXPECT_EQ(client.Text(20, 4), "SAFE");
  ASSERT_EQ(client.Run(cmd::ReadFlashSize()), SS_COMP);
  // Without a configured flash_size the loader reports 00 20 00 00, most significant byte first.
  EXPECT_EQ(client.buffer[0], 0x00);
  EXPECT_EQ(client.buffer[1], 0x20);
  EXPECT_EQ(client.buffer[2], 0x00);
  EXPECT_EQ(client.buffer[3], 0x00);
}

TEST_F(RecordTest, NoBootMarkerOutsideTheLoader) {
  // There is no Use call, so the default set from SimTest::SetUp applies and target 0 answers with
  // the default vendor, product and revision.
  Client client;
  ASSERT_EQ(client.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_NE(client.Text(20, 4), "SAFE");
  // Bytes 8..35 read as one string: the vendor, product and revision fields back to back.
  EXPECT_EQ(client.Text(8, 28), "ZOV     DVD-RW VNL-207  DK70");
}

TEST_F(RecordTest, FlashSizeIsBigEndian) {
  Use(kDrive);
  Client client(0, 2);
  ASSERT_EQ(client.Run(cmd::ReadFlashSize()), SS_COMP);
  // 1048576 is 0x100000, so big-endian order gives 00 10 00 00 in the first four bytes.
  EXPECT_EQ(std::vector<std::uint8_t>(client.buffer.begin(), client.buffer.begin() + 4),
            (std::vector<std::uint8_t>{0x00, 0x10, 0x00, 0x00}));
}

TEST_F(RecordTest, IdentificationStartsWithTheFamilyLetter) {
  Use(kDrive);
  Client client(0, 2);
  // The 0xAA fill lets the checks below tell written bytes from untouched ones.
  std::fill(client.buffer.begin(), client.buffer.end(), 0xAA);
  // The identification record is 84 bytes, the length the block is sent with, so byte 83 is its
  // last byte and byte 84 must keep the fill.
  ASSERT_EQ(client.Run(cmd::ReadIdentification()), SS_COMP);
  EXPECT_EQ(client.buffer[0], 'C');
  EXPECT_EQ(client.buffer[83], 0x00);  // inside the record
  EXPECT_EQ(client.buffer[84], 0xAA);  // behind it, untouched
}

TEST_F(RecordTest, DriveInfoCarriesModelVersionBlockOffsetAndPageLength) {
  Use(kDrive);
  Client client(0, 2);
  ASSERT_EQ(client.Run(cmd::ReadDriveInfo()), SS_COMP);
  // The model field starts at byte 18; the configured seven-character model fills seven bytes of
  // it.
  EXPECT_EQ(client.Text(18, 7), "KHM-614");
  // 1193046 = 0x123456
  EXPECT_EQ(client.buffer[39], 0x12);
  EXPECT_EQ(client.buffer[40], 0x34);
  EXPECT_EQ(client.buffer[41], 0x56);
  // The page length 100 sits big-endian in bytes 46..47: 0x00, then 0x64.
  EXPECT_EQ(client.buffer[46], 0x00);
  EXPECT_EQ(client.buffer[47], 100);
  // The drive-info record is 50 bytes, matching the allocation 0x32 in byte 8 of its block.
  EXPECT_EQ(aspisim::Trace().back().dataInLength, 50u);
}

TEST_F(RecordTest, AShortModelNameEndsWithZeroBytes) {
  // A three-letter model leaves bytes 21..24 of the field, which must then be zero and not spaces.
  Use(R"({"adapters": [{"devices": [{"target": 0, "model": "KHM"}]}]})");
  Client client;
  ASSERT_EQ(client.Run(cmd::ReadDriveInfo()), SS_COMP);
  EXPECT_EQ(client.Text(18, 3), "KHM");
  for (std::size_t i = 21; i < 25; ++i) EXPECT_EQ(client.buffer[i], 0) << i;
}

// Each data-in command with room for less than its record: exactly the
// smaller length arrives and not one byte more.
TEST_F(RecordTest, DataInNeverPassesTheAllocationLengthOrTheBufferLength) {
  // Each case gives a command block, the SRB_BufLen to send and the count the trace must show: the
  // smallest of the record size, the allocation named in the block and the buffer length.
  struct Case {
    const char* name;
    Cdb cdb;
    std::uint32_t bufLen;
    std::uint32_t expected;
  };
  // ReadDriveInfo puts its allocation in byte 8 (0x32 = 50); writing 20 there makes the block ask
  // for less than the record while SRB_BufLen stays 50.
  Cdb driveInfoAsking20 = cmd::ReadDriveInfo();
  driveInfoAsking20.bytes[8] = 20;
  // Worked rows: allocation 255 with buffer 36 gives the 36-byte record; identification with
  // buffer 200 gives its 84 bytes; a 300-byte settings read gives the default drive's 128-byte
  // page.
  const Case cases[] = {
      {"inquiry, allocation 5", cmd::Inquiry(5), 36, 5},
      {"inquiry, allocation 255", cmd::Inquiry(255), 36, 36},
      {"inquiry, buffer 10", cmd::Inquiry(), 10, 10},
      {"flash size, buffer 3", cmd::ReadFlashSize(), 3, 3},
      {"identification, buffer 40", cmd::ReadIdentification(), 40, 40},
      {"identification, buffer 200", cmd::ReadIdentification(), 200, 84},
      {"drive info, allocation 20", driveInfoAsking20, 50, 20},
      {"drive info, buffer 30", cmd::ReadDriveInfo(), 30, 30},
      {"settings page, length 64", cmd::ReadSettingsPage(64), 64, 64},
      {"settings page, length 300", cmd::ReadSettingsPage(300), 300, 128},
      {"settings page, buffer 16", cmd::ReadSettingsPage(128), 16, 16},
      {"memory, buffer 100", cmd::ReadMemory(0, 4096), 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    std::fill(client.buffer.begin(), client.buffer.end(), 0xA5);
    Cdb cdb = c.cdb;
    // The case's buffer length replaces the one the cmd builder set, so only the allocation inside
    // the block keeps the builder's value.
    cdb.length = c.bufLen;
    ASSERT_EQ(client.Run(cdb), SS_COMP);
    EXPECT_EQ(aspisim::Trace().back().dataInLength, c.expected);
    // The 64 bytes after the expected count must still hold the 0xA5 fill; ASSERT ends the case at
    // the first overrun byte.
    for (std::size_t i = c.expected; i < c.expected + 64; ++i) ASSERT_EQ(client.buffer[i], 0xA5) << "byte " << i;
  }
}

TEST_F(RecordTest, InquiryOfVitalProductDataIsRefused) {
  Client client;
  Cdb cdb = cmd::Inquiry();
  // Bit 0 of byte 1 asks for vital product data, which is refused as an invalid field and not as
  // an unknown command.
  cdb.bytes[1] = 0x01;
  EXPECT_EQ(client.Run(cdb), SS_ERR);
  EXPECT_EQ(client.LastSense(), kInvalidField);
}

TEST_F(RecordTest, UnknownCommandsAreIllegalRequests) {
  // Two standard commands and four vendor blocks whose first three bytes match none of the cmd
  // builders; all of them must be reported as unknown.
  const Cdb unknown[] = {
      cmd::Make({0x28}, SRB_DIR_IN, 2048),    // READ(10)
      cmd::Make({0x03}, SRB_DIR_IN, 18),      // REQUEST SENSE
      cmd::Make({0xF3, 0x0E, 0x05}, 0, 0),
      cmd::Make({0xF3, 0x0F, 0x84}, 0, 0),
      cmd::Make({0xF3, 0x10, 0x00}, 0, 0),
      cmd::Make({0xF2, 0x0F, 0x82}, 0, 0),
  };
  for (const Cdb& cdb : unknown) {
    // The array has no names, so the trace shows the first three bytes in hex to tell which block
    // failed.
    SCOPED_TRACE(testing::Message() << std::hex << int{cdb.bytes[0]} << " " << int{cdb.bytes[1]} << " "
                                    << int{cdb.bytes[2]});
    Client client;
    EXPECT_EQ(client.Run(cdb), SS_ERR);
    // CHECK CONDITION as the target status means sense was written for LastSense to read.
    EXPECT_EQ(client.srb.SRB_TargStat, STATUS_CHKCOND);
    EXPECT_EQ(client.LastSense(), kInvalidCommand);
    EXPECT_EQ(aspisim::Trace().back().command, Command::Unknown);
  }
}

TEST_F(RecordTest, TheLoaderDoesNotKnowTheIdentityCommandsUnlessConfigured) {
  // Target 0 is a plain loader; target 1 is a loader configured to answer the identity commands as
  // well.
  Use(R"({"adapters": [{"devices": [{"target": 0, "loader_state": true},
                                    {"target": 1, "loader_state": true, "loader_answers_identity": true}]}]})");
  const Cdb identity[] = {cmd::ReadIdentification(), cmd::ReadDriveInfo(), cmd::ReadSettingsPage(),
                          cmd::WriteSettingsPage()};
  // Each identity command must be refused by target 0 as unknown and carried out by target 1.
  for (const Cdb& cdb : identity) {
    Client loader(0, 0);
    EXPECT_EQ(loader.Run(cdb), SS_ERR);
    EXPECT_EQ(loader.LastSense(), kInvalidCommand);
    Client answering(0, 1);
    EXPECT_EQ(answering.Run(cdb), SS_COMP);
  }
  // What a loader is for still works.
  Client loader(0, 0);
  // Reading the flash size and writing memory still complete on the plain loader.
  EXPECT_EQ(loader.Run(cmd::ReadFlashSize()), SS_COMP);
  EXPECT_EQ(loader.Run(cmd::WriteMemory(0, 16)), SS_COMP);
}

}  // namespace
}  // namespace aspisim::test
