// A drive whose answer does not come back: the status of PROGRAM FLASH or
// FINISH DOWNLOAD lost on the way (the host adapter reports an error, the
// device has gone, the command timed out) while the drive did program, or
// did not; and a TEST UNIT READY of the post-download wait that the drive's
// departure cuts off (host status 0x14, no sense). A lost status is not a
// refusal: the run waits for the drive and lets the revision it comes back
// with decide. A refusal (CHECK CONDITION) keeps its message
// (flash_failures_test's ProgramFlashFails rows).
#include <gtest/gtest.h>

#include "flash_run_support.h"

namespace flashtest {
namespace {

using burnkit::ImageData;
using burnkit::ImageParts;

struct Row {
  std::string name;
  std::string json;
  std::vector<vcl::ScriptedAnswer> answers;  // to the questions among `boxes`
  std::function<Commands(const ImageData&)> commands;
  std::vector<Box> boxes;
  Exit exit;
  bool programmed;  // the drive's flash was programmed
  std::string revisionAfter;
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

std::span<const std::uint8_t> Raw(const ImageData& i) { return i.RawImageRegion; }
ImageParts D3() { return RawParts(0, 12288, 4096, 12288); }
std::string Fault(const std::string& body) { return "\"faults\":[" + body + "]"; }

vcl::ScriptedAnswer CompletionNo() { return vcl::No(kCompletion, kCompletionCaption); }

// How the host may report a command whose answer never came back.
struct Loss {
  std::string name, fault, rendered;
};
const std::vector<Loss>& Losses() {
  static const std::vector<Loss> losses = {
      // usb-storage's DID_ERROR when the transfer broke off, as the sg manager maps it.
      {"HostError", R"("status":"SS_ERR","ha_stat":20)", "status 4"},
      // The device left before the answer: nothing at the address.
      {"DeviceGone", R"("status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO")", "status 130"},
      {"TimeOut", R"("status":"SS_ERR","ha_stat":"HASTAT_TIMEOUT")", "status 4"},
  };
  return losses;
}

Commands Download(const ImageData& i, const std::string& programAnswer) {
  return kChecks + kStopNoDisc + RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288) + programAnswer};
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  const std::string d = "VNL-207";
  for (const Loss& loss : Losses()) {
    const std::string rendered = " -> " + loss.rendered;
    // The drive programmed and restarted; only its status was lost. It is
    // waited for like any drive after programming and comes back with the
    // image's revision: updated.
    rows.push_back({"ProgramFlashStatusLost" + loss.name + "DriveProgrammed",
                    OneDrive(d, Fault(R"({"command":"program_flash","carried_out":true,)" + loss.fault + "}")),
                    {CompletionNo()},
                    [rendered](const ImageData& i) { return Download(i, rendered) + kReturn; },
                    {kCompletionBox},
                    Exit::Completed,
                    true,
                    "DK73"});
    // It did not program: it is back with its old revision, the programming
    // failed.
    rows.push_back({"ProgramFlashStatusLost" + loss.name + "DriveDidNotProgram",
                    OneDrive(d, Fault(R"({"command":"program_flash",)" + loss.fault + "}")),
                    {},
                    [rendered](const ImageData& i) {
                      return Download(i, rendered) + Commands{"test_unit_ready -> 02/3a/00", kInquiry};
                    },
                    {Failure(kError972)},
                    Exit::AbortRunAndClose,
                    false,
                    "DK70"});
  }
  // Family A finishes with FINISH DOWNLOAD: the same holds for it.
  rows.push_back({"FinishDownloadStatusLostDriveProgrammed",
                  OneDrive("GWD-209", Fault(R"({"command":"finish_download","carried_out":true,"status":"SS_ERR","ha_stat":20})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 4096, 3) + Commands{"finish_download -> status 4"} + kReturn;
                  },
                  {kCompletionBox},
                  Exit::Completed,
                  true,
                  "DK73"});
  rows.push_back({"FinishDownloadStatusLostDriveDidNotProgram",
                  OneDrive("GWD-209", Fault(R"({"command":"finish_download","status":"SS_ERR","ha_stat":20})")),
                  {},
                  [](const ImageData& i) {
                    return kChecks + RawChunks(Raw(i), 0, 4096, 3) +
                           Commands{"finish_download -> status 4", "test_unit_ready -> 02/3a/00", kInquiry};
                  },
                  {Failure(kFlashFail)},
                  Exit::AbortRunAndClose,
                  false,
                  "DK70"});
  // Programmed, but the drive comes back with a revision that is not the
  // image's: it does not run the image.
  rows.push_back({"ProgramFlashStatusLostOtherRevisionAfter",
                  OneDrive(d, "\"revision_after_update\":\"DK72\"," +
                                  Fault(R"({"command":"program_flash","carried_out":true,"status":"SS_ERR","ha_stat":20})")),
                  {},
                  [](const ImageData& i) { return Download(i, " -> status 4") + kReturn; },
                  {Failure(kError972)},
                  Exit::AbortRunAndClose,
                  true,
                  "DK72"});
  // A drive that had the image's revision before cannot show by its
  // revision whether it programmed: it is not announced as updated.
  rows.push_back({"ProgramFlashStatusLostRevisionCannotTell",
                  OneDrive(d, "\"revision\":\"DK73\"," +
                                  Fault(R"({"command":"program_flash","carried_out":true,"status":"SS_ERR","ha_stat":20})")),
                  {vcl::Yes(kSame, "Burnkit")},
                  [](const ImageData& i) { return Download(i, " -> status 4") + kReturn; },
                  {{kSame, std::string("Burnkit"), 0x44}, Failure(kNotBack)},
                  Exit::AbortRun,
                  true,
                  "DK73"});
  // The status lost and the drive never back: the ready loop's bound.
  rows.push_back({"ProgramFlashStatusLostDriveNeverBack",
                  OneDrive(d, Fault(R"({"command":"program_flash","carried_out":true,"status":"SS_ERR","ha_stat":20})") +
                                  R"(,"stop_answering":{"command":"test_unit_ready","status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO"})"),
                  {},
                  [](const ImageData& i) {
                    return Download(i, " -> status 4") +
                           Commands(burnkit::kReadyLoopTicks + 1, "test_unit_ready -> status 130");
                  },
                  {Failure(kNotBack)},
                  Exit::AbortRun,
                  true,
                  "DK73"});

  // The drive leaves the bus while it holds the ready loop's TEST UNIT READY:
  // the command ends with a host error and no sense, then nothing is at the
  // address for a while (every command, INQUIRY too), then the drive is back
  // and reports its restart. Call 18 is that TEST UNIT READY (seven commands
  // at start-up, seventeen in the run up to PROGRAM FLASH); the next four
  // calls find no device.
  rows.push_back({"ReadyLoopWaitsOutACutOffTestUnitReady",
                  OneDrive(d, Fault(R"({"command":"test_unit_ready","calls":1,"status":"SS_ERR","ha_stat":20},)"
                                    R"({"command":"any","from_call":19,"calls":4,"status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO"})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    return Download(i, "") + Commands{"test_unit_ready -> status 4"} +
                           Commands(4, "test_unit_ready -> status 130") + kReturn;
                  },
                  {kCompletionBox},
                  Exit::Completed,
                  true,
                  "DK73"});
  // Cut off for ever: the same bound as a drive that stays away.
  rows.push_back({"ReadyLoopBoundReachedCutOff",
                  OneDrive(d, R"("stop_answering":{"command":"test_unit_ready","status":"SS_ERR","ha_stat":20})"),
                  {},
                  [](const ImageData& i) {
                    return Download(i, "") + Commands(burnkit::kReadyLoopTicks + 1, "test_unit_ready -> status 4");
                  },
                  {Failure(kNotBack)},
                  Exit::AbortRun,
                  true,
                  "DK73"});
  return rows;
}

class LostAnswerRow : public ::testing::TestWithParam<Row> {};

TEST_P(LostAnswerRow, CommandsBoxesAndExit) {
  const Row& row = GetParam();
  OwnedImage image(D3());
  FlashRun run(row.json, &image.view);
  ASSERT_TRUE(AnswerBoxes(run.s, row.boxes, row.answers)) << "one answer for each question of the row";
  const ScenarioResult r = run.s.Run();

  EXPECT_EQ(Sent(r), row.commands(image.view)) << r;
  EXPECT_EQ(RunBoxes(r), Shown(row.boxes)) << r;
  ExpectExit(r, row.exit, *run.closes);
  const auto* drive = aspisim::Drive(0, 0);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->ProgramCount(), row.programmed ? 1u : 0u);
  EXPECT_EQ(drive->Revision(), row.revisionAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, LostAnswerRow, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace flashtest
