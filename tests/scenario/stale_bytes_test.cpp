// What a scenario's program finds in its transfer buffer beyond the bytes a
// drive gave: stale bytes that answer "go on" to every question the program
// asks of a record (support/stale_bytes.h). Each row sends one data-in
// command through the scenario's manager and then reads the buffer as a
// careless program would, by the program's own record readers: a read of
// bytes the drive did not give must meet the telling value, or the rows of
// the other tests that count on it would prove nothing. The bytes a drive
// did give stay the drive's, also when it gives fewer than asked with GOOD.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "drives/buffer_records.h"
#include "drives/discovery.h"
#include "drives/qualification.h"
#include "image/builtin_image.h"
#include "scsi/commands.h"
#include "scsi/drive_table.h"
#include "support/scenario.h"
#include "support/stale_bytes.h"

namespace {

using burnkit::testing::Scenario;
namespace t = burnkit::testing;

struct StaleRow {
  const char* name;
  std::string deviceKeys;
  // The command, and whether the drive gave all it asked for.
  std::function<bool()> send;
  bool answered;
  // Reads the buffer afterwards and checks what it holds.
  std::function<void()> expect;
};

void PrintTo(const StaleRow& row, std::ostream* out) { *out << row.name; }

std::string Fails(const char* command) {
  return R"("faults": [{"command": ")" + std::string(command) + R"(", "status": "SS_ERR"}])";
}

// A GOOD answer that moves only `bytes` of what was asked.
std::string Short(const char* command, int bytes) {
  return R"("faults": [{"command": ")" + std::string(command) + R"(", "short_answer": )" + std::to_string(bytes) +
         "}]";
}

const burnkit::ImageData& Image() { return burnkit::BuiltInImage(); }

// The version decision as start-up would take it on the page in the buffer.
burnkit::VersionOutcome DecisionOnTheBufferedPage() {
  return burnkit::DecideVersion(burnkit::VersionInputs{
                                    .ImageMode = burnkit::kContainerImageMode,
                                    .DriveTriple = burnkit::SettingsPageTriple(burnkit::SettingsPageInBuffer()),
                                    .RawTriple = burnkit::RawTripleAt(Image(), t::kStaleVersionBlock),
                                    .ContainerTriple = burnkit::ContainerTriple(Image()),
                                })
      .Outcome;
}

class StaleBytes : public ::testing::TestWithParam<StaleRow> {};

TEST_P(StaleBytes, ReadAsTheAnswerThatLetsTheProgramGoOn) {
  const StaleRow& row = GetParam();
  Scenario s;
  s.Drives(R"({"adapters": [{"devices": [{"target": 0)" + (row.deviceKeys.empty() ? "" : ", " + row.deviceKeys) +
           "}]}]}");
  burnkit::DiscoverDrives();
  ASSERT_EQ(burnkit::DriveTable.Count, 1);
  burnkit::DriveTable.Current = 0;
  ASSERT_EQ(row.send(), row.answered);
  row.expect();
}

INSTANTIATE_TEST_SUITE_P(
    EveryRecord, StaleBytes,
    ::testing::Values(
        // Nothing given: the record the command asked for, as a drive that
        // lets the update go on would give it.
        StaleRow{"FlashSizeNotGiven", Fails("read_flash_size"), [] { return burnkit::ReadFlashSize(); }, false,
                 [] { EXPECT_TRUE(burnkit::BootFlashSizeFits(burnkit::FlashSizeRecordInBuffer())); }},
        StaleRow{"InquiryNotGiven", Fails("inquiry"), [] { return burnkit::Inquiry(36); }, false,
                 [] {
                   const auto inquiry = burnkit::InquiryDataInBuffer();
                   EXPECT_TRUE(burnkit::IsBootModeDrive(inquiry, 'D'));
                   EXPECT_EQ(burnkit::ListLine(inquiry), std::string(t::kStaleInquiryText) + "DK73");
                   // The image's own revision: the run would ask about putting it on again.
                   EXPECT_EQ(burnkit::DriveRevisionOf(inquiry).SecondLetter, 'K');
                   EXPECT_EQ(burnkit::DriveRevisionOf(inquiry).Number, 73);
                 }},
        StaleRow{"IdentificationNotGiven", Fails("read_identification"),
                 [] { return burnkit::ReadIdentification(); }, false,
                 [] { EXPECT_EQ(burnkit::FamilyLetter(burnkit::IdentificationRecordInBuffer()), 'D'); }},
        StaleRow{"DriveInformationNotGiven", Fails("read_drive_info"), [] { return burnkit::ReadDriveInfo(); }, false,
                 [] {
                   const auto record = burnkit::DriveInfoRecordInBuffer();
                   EXPECT_TRUE(burnkit::InModelTable(burnkit::ModelName(record)));
                   EXPECT_EQ(burnkit::VersionBlockOffset(record), t::kStaleVersionBlock);
                   EXPECT_EQ(burnkit::SettingsPageLength(record), 128);
                 }},
        StaleRow{"SettingsPageNotGiven", Fails("read_settings_page"),
                 [] { return burnkit::ReadSettingsPage(128, 7); }, false,
                 [] {
                   EXPECT_EQ(DecisionOnTheBufferedPage(), burnkit::VersionOutcome::Qualifies);
                   EXPECT_EQ(burnkit::SettingsPageInBuffer()[7], 'N') << "a code that refuses the update";
                 }},
        // Given whole: the drive's bytes, and stale ones behind them.
        StaleRow{"BehindAFlashSizeGiven", R"("flash_size": 1048576)", [] { return burnkit::ReadFlashSize(); }, true,
                 [] {
                   EXPECT_EQ(burnkit::FlashSize(burnkit::FlashSizeRecordInBuffer()), 1048576u);
                   EXPECT_EQ(burnkit::SettingsPageTriple(burnkit::SettingsPageInBuffer()), t::StaleTriple(Image()));
                 }},
        StaleRow{"BehindTheInquiryDataAskedFor", R"("revision": "DK70")", [] { return burnkit::Inquiry(36); }, true,
                 [] {
                   EXPECT_EQ(burnkit::ListLine(burnkit::InquiryDataInBuffer()), "ZOV     DVD-RW VNL-207  DK70");
                   EXPECT_EQ(burnkit::SettingsPageTriple(burnkit::SettingsPageInBuffer()), t::StaleTriple(Image()));
                 }},
        // Given short, with GOOD: the bytes the drive delivered are its own,
        // the rest of what was asked for stays stale, where the drive's own
        // record reads otherwise. A flash size of 00 20 00 FF given as
        // 00 20 00 reads as 2 MiB with the stale fourth byte.
        StaleRow{"BehindAFlashSizeGivenShort", R"("flash_size": 2097407, )" + Short("read_flash_size", 3),
                 [] { return burnkit::ReadFlashSize(); }, false,
                 [] {
                   EXPECT_EQ(burnkit::FlashSize(burnkit::FlashSizeRecordInBuffer()), t::kStaleFlashSize);
                   EXPECT_TRUE(burnkit::BootFlashSizeFits(burnkit::FlashSizeRecordInBuffer()));
                 }},
        StaleRow{"BehindASettingsPageGivenShort",
                 R"("settings_page": {"byte7": "A", "triple": [0, 0, 0, 0, 0, 0]}, )" +
                     Short("read_settings_page", 100),
                 [] { return burnkit::ReadSettingsPage(128, 7); }, false,
                 [] {
                   EXPECT_EQ(burnkit::SettingsPageInBuffer()[7], 'A') << "byte 7 given by the drive";
                   EXPECT_EQ(burnkit::SettingsPageTriple(burnkit::SettingsPageInBuffer()), t::StaleTriple(Image()))
                       << "bytes 122..127 not given";
                   EXPECT_EQ(DecisionOnTheBufferedPage(), burnkit::VersionOutcome::Qualifies);
                 }}),
    [](const ::testing::TestParamInfo<StaleRow>& row) { return std::string(row.param.name); });

}  // namespace
