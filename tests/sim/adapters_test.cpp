// Host adapters and addresses: the support info, the adapter inquiry, the
// device type inquiry, and requests to addresses where nothing answers.
#include <cstring>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// The program builds its inquiry blocks in a zeroed 256-byte record.
union InquiryRecord {
  // The raw view is listed first, so `record = {}` zeroes all 256 bytes; the check after the
  // adapter inquiry relies on that.
  std::uint8_t bytes[256];
  SRB_HAInquiry adapter;
  SRB_GDEVBlock device;
};

// Sends an adapter inquiry for the given adapter in a freshly zeroed record and returns what
// SendASPI32Command returns; the answer is then read from record.adapter.
std::uint32_t InquireAdapter(std::uint8_t adapter, InquiryRecord& record) {
  record = {};
  record.adapter.SRB_Cmd = SC_HA_INQUIRY;
  record.adapter.SRB_HaId = adapter;
  return aspisim::SendASPI32Command(&record);
}

// Does the same for a device type inquiry at adapter:target:LUN; the answer is read back from
// record.device.
std::uint32_t DeviceType(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun, InquiryRecord& record) {
  record = {};
  record.device.SRB_Cmd = SC_GET_DEV_TYPE;
  record.device.SRB_HaId = adapter;
  record.device.SRB_Target = target;
  record.device.SRB_Lun = lun;
  return aspisim::SendASPI32Command(&record);
}

// Adapter 0 has 16 targets, the identifier FIRST, a device of the default type at target 3 and a
// disk (type 0) at target 12. Adapter 1 has max_targets 0 and one device at target 1, LUN 1.
// Adapter 2 has no devices and no max_targets, which the inquiry test expects to read as 8.
constexpr std::string_view kThreeAdapters = R"({
  "adapters": [
    { "max_targets": 16, "identifier": "FIRST",
      "devices": [ { "target": 3 }, { "target": 12, "type": 0 } ] },
    { "max_targets": 0, "devices": [ { "target": 1, "lun": 1 } ] },
    { "devices": [] }
  ]
})";

using AdapterTest = SimTest;

TEST_F(AdapterTest, SupportInfoCountsTheAdaptersWithStatusComplete) {
  // The support info packs the status into bits 8–15 and the adapter count into the low byte;
  // before Use the default setup has one adapter, and after it three.
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
  Use(kThreeAdapters);
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 3u);
}

TEST_F(AdapterTest, SupportInfoCanBeOverridden) {
  // An overridden count replaces the real one: 0 here, although one adapter is configured.
  Use(R"({"adapters": [{"devices": [{"target": 0}]}], "support_info": {"count": 0}})");
  EXPECT_EQ(aspisim::GetASPI32SupportInfo() & 0xFFu, 0u);
  Use(R"({"adapters": [{"devices": [{"target": 0}]}], "support_info": {"status": "SS_ERR"}})");
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_ERR} << 8) | 1u);
  // The status is accepted as a number too; 1 is expected to read as SS_COMP, and the count 2
  // stands even with no adapters at all.
  Use(R"({"adapters": [], "support_info": {"count": 2, "status": 1}})");
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 2u);
}

TEST_F(AdapterTest, AdapterInquiryReportsEachAdaptersTargetCount) {
  Use(kThreeAdapters);
  InquiryRecord record;
  const std::uint8_t expected[] = {16, 0, 8};
  for (std::uint8_t adapter = 0; adapter < 3; ++adapter) {
    SCOPED_TRACE(adapter);
    ASSERT_EQ(InquireAdapter(adapter, record), SS_COMP);
    EXPECT_EQ(record.adapter.SRB_Status, SS_COMP);
    EXPECT_EQ(record.adapter.HA_Count, 3);
    // HA_Unique[3] carries the adapter's target count: 16, 0 and 8 for the three adapters.
    EXPECT_EQ(record.adapter.HA_Unique[3], expected[adapter]);
    // The manager id is the 16-byte text padded with spaces; the identifier below is padded the
    // same way.
    EXPECT_EQ(std::memcmp(record.adapter.HA_ManagerId, "ASPI for WIN32  ", 16), 0);
  }
  InquireAdapter(0, record);
  EXPECT_EQ(std::memcmp(record.adapter.HA_Identifier, "FIRST           ", 16), 0);
  // Nothing is written beyond the published block.
  for (std::size_t i = sizeof(SRB_HAInquiry); i < sizeof record.bytes; ++i) ASSERT_EQ(record.bytes[i], 0) << i;
}

TEST_F(AdapterTest, AnAdapterBeyondTheCountIsInvalid) {
  // The count says 2, but only one adapter exists, so adapters 1 and 2 stay invalid: the reported
  // count does not create adapters.
  Use(R"({"adapters": [{"devices": [{"target": 0}]}], "support_info": {"count": 2}})");
  InquiryRecord record;
  for (std::uint8_t adapter : {1, 2, 255}) {
    EXPECT_EQ(InquireAdapter(adapter, record), SS_INVALID_HA);
    EXPECT_EQ(record.adapter.SRB_Status, SS_INVALID_HA);
    EXPECT_EQ(DeviceType(adapter, 0, 0, record), SS_INVALID_HA);
    EXPECT_EQ(record.device.SRB_Status, SS_INVALID_HA);
  }
}

TEST_F(AdapterTest, DeviceTypeAnswersWhatIsThereAndNoDeviceElsewhere) {
  Use(kThreeAdapters);
  InquiryRecord record;
  struct Case {
    std::uint8_t adapter, target, lun;
    std::uint32_t status;
    std::uint8_t type;
  };
  // The device at adapter 0, target 3 answers only at LUN 0, so LUN 1 there has no device.
  const Case cases[] = {
      {0, 3, 0, SS_COMP, DTYPE_CDROM},
      {0, 12, 0, SS_COMP, 0},        // a disk, beyond the eight targets the program scans
      {0, 0, 0, SS_NO_DEVICE, 0},
      {0, 3, 1, SS_NO_DEVICE, 0},
      {1, 1, 0, SS_NO_DEVICE, 0},    // the device there sits at LUN 1
      {1, 1, 1, SS_COMP, DTYPE_CDROM},
      {2, 0, 0, SS_NO_DEVICE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.adapter} << ":" << int{c.target} << ":" << int{c.lun});
    EXPECT_EQ(DeviceType(c.adapter, c.target, c.lun, record), c.status);
    EXPECT_EQ(record.device.SRB_Status, c.status);
    // The device type is checked only for the cases that complete.
    if (c.status == SS_COMP) {
      EXPECT_EQ(record.device.SRB_DeviceType, c.type);
    }
  }
}

TEST_F(AdapterTest, ACommandToAnEmptyAddressOrAMissingAdapterEndsAtOnce) {
  Use(kThreeAdapters);
  // Adapter 0 exists, but nothing sits at target 4, so the command ends with SS_NO_DEVICE, both as
  // the return value and in the record's status.
  Client nobody(0, 4);
  EXPECT_EQ(nobody.Send(cmd::Inquiry()), SS_NO_DEVICE);
  EXPECT_EQ(nobody.Status(), SS_NO_DEVICE);
  // Adapter 7 lies past the three configured, which gives SS_INVALID_HA instead.
  Client noAdapter(7, 3);
  EXPECT_EQ(noAdapter.Send(cmd::Inquiry()), SS_INVALID_HA);
  EXPECT_EQ(noAdapter.Status(), SS_INVALID_HA);
  // A device at LUN 1 answers there.
  Client lunOne(1, 1, 1);
  EXPECT_EQ(lunOne.Run(cmd::Inquiry()), SS_COMP);
  EXPECT_EQ(lunOne.buffer[0], DTYPE_CDROM);
}

TEST_F(AdapterTest, MalformedRequestsAreRefused) {
  Client client;
  client.Prepare(cmd::Inquiry());
  // CDB lengths of 0 and 17 are both refused as SS_INVALID_SRB.
  client.srb.SRB_CDBLen = 0;
  EXPECT_EQ(aspisim::SendASPI32Command(&client.srb), SS_INVALID_SRB);
  client.srb.SRB_CDBLen = 17;
  EXPECT_EQ(aspisim::SendASPI32Command(&client.srb), SS_INVALID_SRB);
  client.srb.SRB_CDBLen = 12;
  // A valid length with no data buffer is refused as well, and so is a null record.
  client.srb.SRB_BufPointer = nullptr;
  EXPECT_EQ(aspisim::SendASPI32Command(&client.srb), SS_INVALID_SRB);
  EXPECT_EQ(aspisim::SendASPI32Command(nullptr), SS_INVALID_SRB);
  // None of them reached the drive.
  EXPECT_EQ(DriveAt().TotalCalls(), 0u);

  // SC_RESET_DEV is answered SS_INVALID_CMD, and the same code is written into the header's
  // status.
  SRB_Header reset{};
  reset.SRB_Cmd = SC_RESET_DEV;
  EXPECT_EQ(aspisim::SendASPI32Command(&reset), SS_INVALID_CMD);
  EXPECT_EQ(reset.SRB_Status, SS_INVALID_CMD);
}

TEST_F(AdapterTest, AShortCommandBlockReadsAsZerosBeyondItsLength) {
  Client client;
  client.Prepare(cmd::Inquiry());
  // A 6-byte INQUIRY with garbage behind it: only bytes 0..5 count.
  client.srb.SRB_CDBLen = 6;
  // Bytes 6 and 11 lie beyond the declared length; the trace must show zero at byte 6, so the
  // drive sees only the six bytes.
  client.srb.CDBByte[6] = 0xEE;
  client.srb.CDBByte[11] = 0xEE;
  ASSERT_EQ(aspisim::SendASPI32Command(&client.srb), SS_COMP);
  // Trace().back() is the record of this INQUIRY, the only command sent in the test.
  EXPECT_EQ(aspisim::Trace().back().cdb[6], 0);
}

}  // namespace
}  // namespace aspisim::test
