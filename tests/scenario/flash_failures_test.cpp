// The ways a run stops or asks before it goes on: the checks on each target,
// each failed step of the downloads, the stop loop, the wait for the drive's
// return and the INQUIRY after it, and image parameters the download cannot
// take. Each row: the commands the drive got, the boxes, the exit.
#include <gtest/gtest.h>

#include <cctype>
#include <tuple>

#include "flash_run_support.h"

namespace flashtest {
namespace {

using burnkit::ImageData;
using burnkit::ImageParts;

// One scenario of a flash run: what the simulated drive is given, what it must receive, which
// message boxes appear, how the run ends and whether the flash was programmed. The test body
// builds a run from each row and checks all of these against it.
struct Row {
  // Becomes the gtest case name through the name generator at the instantiation, so it must be
  // unique across all rows and may hold only letters, digits and underscores.
  std::string name;
  // The image the run downloads. Most rows use D3, whose twelve kilobytes split into three
  // 4096-byte chunks.
  ImageParts parts;
  // The JSON text that sets up the simulated adapter and drives, with any faults they inject.
  // Adapter builds it for several devices and OneDrive or DDrive for one.
  std::string json;
  // The answers to the questions among `boxes`, in order.
  std::vector<vcl::ScriptedAnswer> answers;
  // Built from the image the test actually constructed, because the expected chunk and write-back
  // commands carry data taken from that image's regions.
  std::function<Commands(const ImageData&)> commands;
  // The boxes the run must show, in order. AnswerBoxes also pairs each question among them with an
  // entry of `answers`, so the two lists must agree in count.
  std::vector<Box> boxes;
  // Checked by ExpectExit together with the count of window closes that FlashRun records.
  Exit exit;
  // The drive's flash was programmed (it took the image).
  bool programmed;
  // Lets gtest print a failing parameter by its row name instead of dumping the struct's bytes.
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

// Gives the raw image region of the built image. Expected chunk commands for raw images are cut
// from it.
std::span<const std::uint8_t> Raw(const ImageData& i) { return i.RawImageRegion; }
// Gives the container region, which the container rows slice into chunks instead of the raw
// region.
std::span<const std::uint8_t> Cont(const ImageData& i) { return i.ContainerRegion; }

// A family D drive on the normal path with a raw image of three 4 KiB chunks;
// `extra` adds to the default drive.
ImageParts D3(std::array<std::uint8_t, 3> options = {0, 0, 0}) { return RawParts(0, 12288, 4096, 12288, options); }
// VNL-207 is the model that the chunk tables below mark as family D. `extra` is passed unchanged
// to OneDrive, so it must already be valid JSON members, or empty.
std::string DDrive(const std::string& extra = "") { return OneDrive("VNL-207", extra); }
// The download that family D gets for D3: the stop sequence for a drive without a disc, then three
// 4096-byte chunks from offset 0, then one program command over all 12288 bytes in mode 0.
Commands D3Download(const ImageData& i) {
  return kStopNoDisc + RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)};
}
// Wraps one or more comma-joined fault objects as a "faults" array member. The last INQUIRY row,
// for example, passes two objects in one body.
std::string Fault(const std::string& body) { return "\"faults\":[" + body + "]"; }

// Answers the completion question with No, which every row that completes scripts as its last
// answer.
vcl::ScriptedAnswer CompletionNo() { return vcl::No(kCompletion, kCompletionCaption); }

// Builds every scenario in table order. The comment lines between groups explain each case, and
// the commands lambdas spell out exactly what the drive receives.
std::vector<Row> Rows() {
  // Filled by push_back only, and returned whole to ValuesIn at instantiation.
  std::vector<Row> rows;
  // The box list of a run that completes without asking anything first: only the completion box.
  const std::vector<Box> done = {kCompletionBox};

  // ---- The driver ----
  rows.push_back({"EmptyTargetList",
                  D3(),
                  Adapter({Device(0, "VNL-207", "\"family\":\"X\"")}),
                  {},
                  [](const ImageData&) { return Commands{}; },
                  {Failure(kEmptyList)},
                  Exit::EndOnly,
                  false});
  // Nine byte-7 codes that the run refuses. Each gets its own row, so a regression names the exact
  // code.
  for (const char code : std::string("NnJjXx-Pp")) {
    // A dash cannot appear in a gtest name, so it becomes "dash". The cast to unsigned char keeps
    // std::isalpha defined for any char value.
    rows.push_back({std::string("RefusedByteSeven_") +
                        (std::isalpha(static_cast<unsigned char>(code)) ? std::string(1, code) : "dash"),
                    D3(),
                    DDrive(std::string("\"settings_page\":{\"byte7\":\"") + code + "\"}"),
                    {},
                    [](const ImageData&) {
                      // The refusal comes after the second page read, before the third read and
                      // the revision INQUIRY. Nothing is downloaded and the drive is left
                      // unprogrammed.
                      return Commands{kReadPage, kReadPage};
                    },
                    {{kRefusedByteSeven, std::string("Burnkit"), 0x40}},
                    Exit::AbortRun,
                    false});
  }
  // Byte 7 'M' is not refused.
  rows.push_back({"ByteSevenNotInTheList",
                  D3(),
                  DDrive("\"settings_page\":{\"byte7\":\"M\"}"),
                  {CompletionNo()},
                  [](const ImageData& i) { return kChecks + D3Download(i) + kReturn; },
                  done,
                  Exit::Completed,
                  true});
  // The drive selected at start-up (the last answering the maker's commands)
  // is of another family than the image.
  rows.push_back({"SelectedFamilyIsNotTheImages",
                  D3(),
                  Adapter({Device(0, "VNL-207"), Device(1, "VNL-207", "\"family\":\"B\"")}),
                  {},
                  [](const ImageData&) { return kChecks; },
                  {{kWrongFamily, std::string("Burnkit"), 0x40}},
                  Exit::AbortRun,
                  false});
  // DK75 lies above DK73, the revision the boot-path row below calls the image's own, so the drive
  // is asked about the older image. No stops the run after the checks, and the question box uses
  // 0x44 where plain failures use 0x40.
  rows.push_back({"OlderAnsweredNo",
                  D3(),
                  DDrive("\"revision\":\"DK75\""),
                  {vcl::No(kOlder, "Burnkit")},
                  [](const ImageData&) { return kChecks; },
                  {{kOlder, std::string("Burnkit"), 0x44}},
                  Exit::AbortRun,
                  false});
  // Yes lets the run go on to the full download. Both the question box and the completion box
  // appear, in that order, and the drive is programmed.
  rows.push_back({"OlderAnsweredYes",
                  D3(),
                  DDrive("\"revision\":\"DK75\""),
                  {vcl::Yes(kOlder, "Burnkit"), CompletionNo()},
                  [](const ImageData& i) { return kChecks + D3Download(i) + kReturn; },
                  {{kOlder, std::string("Burnkit"), 0x44}, kCompletionBox},
                  Exit::Completed,
                  true});
  // Same revision, DK73 against DK73: its own question. Answering No aborts the run right after
  // the checks.
  rows.push_back({"SameAnsweredNo",
                  D3(),
                  DDrive("\"revision\":\"DK73\""),
                  {vcl::No(kSame, "Burnkit")},
                  [](const ImageData&) { return kChecks; },
                  {{kSame, std::string("Burnkit"), 0x44}},
                  Exit::AbortRun,
                  false});
  // Answering Yes to the same-revision question continues exactly like the older case, ending in
  // completion and one program.
  rows.push_back({"SameAnsweredYes",
                  D3(),
                  DDrive("\"revision\":\"DK73\""),
                  {vcl::Yes(kSame, "Burnkit"), CompletionNo()},
                  [](const ImageData& i) { return kChecks + D3Download(i) + kReturn; },
                  {{kSame, std::string("Burnkit"), 0x44}, kCompletionBox},
                  Exit::Completed,
                  true});
  // Only the image's letter is folded: a lower-case letter from the drive
  // differs, and no question is asked even for a higher number.
  rows.push_back({"SecondLettersDifferNoQuestion",
                  D3(),
                  DDrive("\"revision\":\"Dk99\""),
                  {CompletionNo()},
                  [](const ImageData& i) { return kChecks + D3Download(i) + kReturn; },
                  done,
                  Exit::Completed,
                  true});
  // The revision INQUIRY fails: the number from before (none was read) stays,
  // so a drive that reports a higher one is not asked about.
  rows.push_back(
      {"RevisionInquiryFailsKeepsTheOldValues",
       D3(),
       DDrive("\"revision\":\"DK80\"," + Fault(R"({"command":"inquiry","from_call":3,"calls":1,"status":"SS_ERR"})")),
       {CompletionNo()},
       [](const ImageData& i) {
         // The fault's from_call 3 lands on the revision INQUIRY, shown with status 4, the value
         // the INQUIRY rows below map SS_ERR to. The start-up commands are listed one by one so
         // that entry can carry its status, and the run then downloads as normal.
         return Commands{kReadPage, kReadPage, kReadPage, "inquiry(36) -> status 4"} + D3Download(i) + kReturn;
       },
       done,
       Exit::Completed,
       true});

  // ---- Settings page ----
  // Option byte 0 is written into byte 7 and the refusal test is not made.
  rows.push_back({"OptionByteZeroOverwritesByteSeven",
                  D3({'Z', 0, 0}),
                  DDrive("\"settings_page\":{\"byte7\":\"N\"}"),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // With 'Z' in option byte 0, a page write follows the first read and only two
                    // reads come before the INQUIRY. Because the refusal test is not made, byte7
                    // "N" does not stop the run.
                    return Commands{kReadPage, kWritePage, kReadPage, kInquiry} + D3Download(i) + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});
  // Option byte 2 is 0x42, which is 66, and the drive's byte 6 is 3. They differ, so a page write
  // follows the third read.
  rows.push_back({"OptionByteTwoWrittenWhenItDiffers",
                  D3({0, 0, 0x42}),
                  DDrive("\"settings_page\":{\"byte6\":3}"),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // The write comes after all three reads and before the revision INQUIRY.
                    return Commands{kReadPage, kReadPage, kReadPage, kWritePage, kInquiry} + D3Download(i) + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});
  // Byte 6 already holds 66, the same as 0x42, so the plain checks run with no write.
  rows.push_back({"OptionByteTwoEqualNoWrite",
                  D3({0, 0, 0x42}),
                  DDrive("\"settings_page\":{\"byte6\":66}"),
                  {CompletionNo()},
                  [](const ImageData& i) { return kChecks + D3Download(i) + kReturn; },
                  done,
                  Exit::Completed,
                  true});
  // A page that was not read is never written back.
  rows.push_back({"OptionByteZeroNotWrittenAfterAFailedRead",
                  D3({'Z', 0, 0}),
                  DDrive(Fault(R"({"command":"read_settings_page","from_call":2,"calls":1,"sense":[5,36,0]})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // Here from_call 2 lands on the first read listed, which fails with sense
                    // 5/36/0, shown in hex as 05/24/00. No write follows, although option byte 0
                    // asks for one.
                    return Commands{kReadPage + " -> 05/24/00", kReadPage, kInquiry} + D3Download(i) + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});
  // The same guard for option byte 2. This time the fault hits the third read listed, the one the
  // byte-2 write would follow.
  rows.push_back(
      {"OptionByteTwoNotWrittenAfterAFailedRead",
       D3({0, 0, 0x42}),
       DDrive(Fault(R"({"command":"read_settings_page","from_call":4,"calls":1,"sense":[5,36,0]})")),
       {CompletionNo()},
       [](const ImageData& i) {
         return Commands{kReadPage, kReadPage, kReadPage + " -> 05/24/00", kInquiry} + D3Download(i) + kReturn;
       },
       done,
       Exit::Completed,
       true});
  // A failed second read skips the refusal test.
  rows.push_back(
      {"FailedReadSkipsTheByteSevenTest",
       D3(),
       DDrive("\"settings_page\":{\"byte7\":\"N\"}," +
              Fault(R"({"command":"read_settings_page","from_call":3,"calls":1,"sense":[5,36,0]})")),
       {CompletionNo()},
       [](const ImageData& i) {
         // from_call 3 lands on the second read listed, the one that supplies byte 7. Its failure
         // lets "N" pass, and the run still makes its third read and the INQUIRY.
         return Commands{kReadPage, kReadPage + " -> 05/24/00", kReadPage, kInquiry} + D3Download(i) + kReturn;
       },
       done,
       Exit::Completed,
       true});

  // A page answered short still says what its bytes say: byte 7 is judged
  // once the first 8 bytes came. Fewer, and the drive is not written: the
  // refusal must never be skipped because the answer was short.
  struct ShortPageCase {
    // The suffix of the row name after "SettingsPageShort_".
    std::string name;
    // The value the drive keeps in byte 7. Whether it can be judged depends on `bytes`.
    char byte7;
    // How many bytes the second page read returns. Byte 7 is the eighth byte, so 8 is the smallest
    // count that includes it.
    int bytes;
    // The expected outcome. The table never sets both; if it did, the incomplete box would win
    // because it is assigned last.
    bool refused, incomplete;
  };
  // Traced: 8 bytes with 'N' refuses, and 64 bytes with 'x' refuses. 8 bytes with 'M' passes,
  // while 7 bytes or 0 bytes stop as incomplete without ever judging byte 7.
  for (const auto& c : std::vector<ShortPageCase>{{"ByteSevenCameAndIsRefused", 'N', 8, true, false},
                                                  {"ByteSevenCameHalfAPage", 'x', 64, true, false},
                                                  {"ByteSevenCameAndIsNotRefused", 'M', 8, false, false},
                                                  {"ByteSevenDidNotCome", 'M', 7, false, true},
                                                  {"NothingCame", 'N', 0, false, true}}) {
    // Expected text of the short read, for example "… -> short 7".
    const std::string shortRead = kReadPage + " -> short " + std::to_string(c.bytes);
    // Either outcome stops the run before the download, which decides the answers, the commands,
    // the exit and the programmed flag below.
    const bool stops = c.refused || c.incomplete;
    // Starts from the completed-run list and is replaced only when the row stops.
    std::vector<Box> boxes = done;
    // A refusal shows the byte-7 box with 0x40, just as the full-page refusals above do.
    if (c.refused) boxes = {{kRefusedByteSeven, std::string("Burnkit"), 0x40}};
    // Too few bytes to judge byte 7 gives the incomplete box instead, with the same 0x40.
    if (c.incomplete) boxes = {{kIncomplete, std::string("Burnkit"), 0x40}};
    // Each case is one row, with the fault's from_call 3 aimed at the second page read.
    rows.push_back({"SettingsPageShort_" + c.name,
                    D3(),
                    DDrive(std::string("\"settings_page\":{\"byte7\":\"") + c.byte7 + "\"}," +
                           Fault(R"({"command":"read_settings_page","from_call":3,"calls":1,"short_answer":)" +
                                 std::to_string(c.bytes) + "}")),
                    stops ? std::vector<vcl::ScriptedAnswer>{} : std::vector<vcl::ScriptedAnswer>{CompletionNo()},
                    [stops, shortRead](const ImageData& i) {
                      // A stopping row ends on the short read itself, with no third read and no
                      // INQUIRY.
                      if (stops) return Commands{kReadPage, shortRead};
                      // A passing row goes on as normal after the short read: the third read, the
                      // INQUIRY, the D3 download and the wait for the drive's return.
                      return Commands{kReadPage, shortRead, kReadPage, kInquiry} + D3Download(i) + kReturn;
                    },
                    boxes,
                    stops ? Exit::AbortRun : Exit::Completed,
                    !stops});
  }
  // A model that takes the raw image without a version check qualifies at
  // start-up whatever its page says; every page read of it answered short
  // leaves byte 7 as the one guard, and it still holds.
  for (const auto& [name, bytes, message] : std::vector<std::tuple<std::string, int, const char*>>{
           {"ByteSevenCame", 64, kRefusedByteSeven}, {"ByteSevenDidNotCome", 4, kIncomplete}}) {
    // The fault has no from_call, so every page read answers short. Both reads the run makes
    // appear with this same text.
    const std::string shortRead = kReadPage + " -> short " + std::to_string(bytes);
    // GWD-207 is not GWD-209, the family-A model in the tables below. The row relies on how the
    // run treats that model.
    rows.push_back({"ModelTableDriveEveryPageShort_" + name,
                    D3(),
                    OneDrive("GWD-207", "\"settings_page\":{\"byte7\":\"N\"}," +
                                            Fault(R"({"command":"read_settings_page","short_answer":)" +
                                                  std::to_string(bytes) + "}")),
                    {},
                    [shortRead](const ImageData&) { return Commands{shortRead, shortRead}; },
                    {{message, std::string("Burnkit"), 0x40}},
                    Exit::AbortRun,
                    false});
  }
  // The revision INQUIRY answered short: the number the questions compare
  // did not come (only its letter did), and the drive is not written. A
  // failed status goes on with the values from before (the row above).
  rows.push_back(
      {"RevisionInquiryAnsweredShort",
       D3(),
       DDrive("\"revision\":\"DK80\"," +
              Fault(R"({"command":"inquiry","from_call":3,"calls":1,"short_answer":34})")),
       {},
       [](const ImageData&) { return Commands{kReadPage, kReadPage, kReadPage, "inquiry(36) -> short 34"}; },
       {{kIncomplete, std::string("Burnkit"), 0x40}},
       Exit::AbortRun,
       false});
  // The family check comes first: it needs nothing of the drive.
  rows.push_back({"RevisionInquiryShortForADriveOfAnotherFamily",
                  D3(),
                  Adapter({Device(0, "VNL-207", Fault(R"({"command":"inquiry","from_call":3,"calls":1,"short_answer":20})")),
                           Device(1, "VNL-207", "\"family\":\"B\"")}),
                  {},
                  [](const ImageData&) { return Commands{kReadPage, kReadPage, kReadPage, "inquiry(36) -> short 20"}; },
                  {{kWrongFamily, std::string("Burnkit"), 0x40}},
                  Exit::AbortRun,
                  false});

  // ---- Download steps ----
  const std::string chunk2 = Fault(R"({"command":"write_memory","from_call":2,"calls":1,"sense":[3,12,0]})");
  // One family for the chunk-failure rows. `text` is the failure message that family's run shows,
  // and `familyD` adds the stop sequence before the chunks.
  struct ChunkCase {
    // `name` becomes the family suffix of the row name, and `model` picks the drive's family.
    std::string name, model;
    // Held as a pointer to one of the k-constants, which Failure takes directly.
    const char* text;
    // Only family D runs the stop-no-disc sequence between the checks and the chunks.
    bool familyD;
  };
  // Family B reports kError241 for a failed chunk. Families A, C, D and E all report kError911.
  for (const auto& c : std::vector<ChunkCase>{{"A", "GWD-209", kError911, false},
                                              {"B", "PNV-613", kError241, false},
                                              {"C", "KHM-614", kError911, false},
                                              {"D", "VNL-207", kError911, true},
                                              {"E", "VNL-105", kError911, false}}) {
    // Copied into a plain bool so the lambda can capture it. It then needs nothing from the loop's
    // temporary vector, which is gone before the row runs.
    const bool d = c.familyD;
    // With no write-back step, write_memory call 2 is the second chunk. The sense 3/12/0 appears
    // as 03/0c/00.
    rows.push_back({"ChunkFailsFamily" + c.name,
                    D3(),
                    OneDrive(c.model, chunk2),
                    {},
                    [d](const ImageData& i) {
                      // The first 4096-byte chunk goes through. The run sends the second chunk,
                      // sees it fail, and sends no third chunk and no program command.
                      return kChecks + (d ? kStopNoDisc : Commands{}) + RawChunks(Raw(i), 0, 4096, 1) +
                             Commands{Chunk(Raw(i), 4096, 4096) + " -> 03/0c/00"};
                    },
                    {Failure(c.text)},
                    Exit::AbortRun,
                    false});
  }
  // A chunk the drive took only in part, with GOOD: the chunk has failed.
  const std::string chunk2Short = Fault(R"({"command":"write_memory","from_call":2,"calls":1,"short_answer":4000})");
  // Only families B and D are repeated for the short answer. Each expects the same message as its
  // sense failure above.
  for (const auto& c : std::vector<ChunkCase>{{"B", "PNV-613", kError241, false},
                                              {"D", "VNL-207", kError911, true}}) {
    // Copied for capture for the same reason as in the loop above.
    const bool d = c.familyD;
    // The drive takes 4000 of the 4096 bytes with GOOD status, and the run counts that as a failed
    // chunk.
    rows.push_back({"ChunkTakenShortFamily" + c.name,
                    D3(),
                    OneDrive(c.model, chunk2Short),
                    {},
                    [d](const ImageData& i) {
                      // Same stopping point as the sense failure, with the second chunk reported
                      // as taken short.
                      return kChecks + (d ? kStopNoDisc : Commands{}) + RawChunks(Raw(i), 0, 4096, 1) +
                             Commands{Chunk(Raw(i), 4096, 4096) + " -> short 4000"};
                    },
                    {Failure(c.text)},
                    Exit::AbortRun,
                    false});
  }
  // A container image sent in 2048-byte chunks, with the short answer aimed at the third and last
  // chunk.
  rows.push_back(
      {"LastContainerChunkTakenShort",
       ContainerParts(5001, 2048),
       DDrive(Fault(R"({"command":"write_memory","from_call":3,"calls":1,"short_answer":936})")),
       {},
       [](const ImageData& i) {
         // The third chunk is shown shorter than a full 2048 bytes because the container ends
         // inside it. An answer of 936 still falls short of what was sent.
         return kChecks + kStopNoDisc + Commands{Chunk(Cont(i), 0, 2048), Chunk(Cont(i), 2048, 2048),
                                                 Chunk(Cont(i), 4096, 938) + " -> short 936"};
       },
       {Failure(kError911)},
       Exit::AbortRun,
       false});
  // Family F, model VNL-211, uses 32768-byte chunks over 0x1a0000 bytes and runs no stop sequence.
  // Its second chunk fails.
  rows.push_back({"ChunkFailsFamilyF",
                  RawParts(0, 32768, 32768, 0x1a0000),
                  OneDrive("VNL-211", chunk2),
                  {},
                  [](const ImageData& i) {
                    // One good chunk, then the failing second one. The other chunks of the 52
                    // never go out.
                    return kChecks + RawChunks(Raw(i), 0, 32768, 1) +
                           Commands{Chunk(Raw(i), 32768, 32768) + " -> 03/0c/00"};
                  },
                  {Failure(kError911)},
                  Exit::AbortRun,
                  false});
  // Family D with a container in 3072-byte chunks: the stop sequence comes first, then the second
  // chunk fails.
  rows.push_back(
      {"ChunkFailsFamilyDContainer",
       ContainerParts(10001, 3072),
       DDrive(chunk2),
       {},
       [](const ImageData& i) {
         // Family D sends the container chunks directly after the stop sequence, and the run ends
         // on the failed second chunk.
         return kChecks + kStopNoDisc + Commands{Chunk(Cont(i), 0, 3072), Chunk(Cont(i), 3072, 3072) + " -> 03/0c/00"};
       },
       {Failure(kError911)},
       Exit::AbortRun,
       false});
  // The read and write-back the default family does before its chunks. With an image start of 0
  // both cover zero bytes, so the write carries the hash of an empty buffer.
  const Commands keep = {"read_memory(0,0)", "write_memory(0,0) " + Hex(aspisim::Fnv1a64("", 0))};
  // XQZ-100 is the default family. Its write_memory call 1 is the write-back, call 2 the first
  // chunk and call 3 the second, so from_call 3 is the second chunk.
  rows.push_back({"ChunkFailsDefaultFamily",
                  D3(),
                  OneDrive("XQZ-100", Fault(R"({"command":"write_memory","from_call":3,"calls":1,"sense":[3,12,0]})")),
                  {},
                  [keep](const ImageData& i) {
                    // The zero-length read and write-back come first, then one good chunk, then
                    // the failure.
                    return kChecks + keep + RawChunks(Raw(i), 0, 4096, 1) +
                           Commands{Chunk(Raw(i), 4096, 4096) + " -> 03/0c/00"};
                  },
                  {Failure(kError911)},
                  Exit::AbortRun,
                  false});
  // A failed read of the drive's own bytes gives kError896, and nothing at all is written
  // afterwards.
  rows.push_back({"ReadMemoryFailsDefaultFamily",
                  D3(),
                  OneDrive("XQZ-100", Fault(R"({"command":"read_memory","sense":[5,36,0]})")),
                  {},
                  [](const ImageData&) { return kChecks + Commands{"read_memory(0,0) -> 05/24/00"}; },
                  {Failure(kError896)},
                  Exit::AbortRun,
                  false});
  // The drive's own first bytes, read short: nothing of them goes back.
  rows.push_back({"ReadMemoryAnsweredShortDefaultFamily",
                  RawParts(32, 12288, 4096, 12288 + 32),
                  OneDrive("XQZ-100", Fault(R"({"command":"read_memory","short_answer":31})")),
                  {},
                  [](const ImageData&) { return kChecks + Commands{"read_memory(0,32) -> short 31"}; },
                  {Failure(kError896)},
                  Exit::AbortRun,
                  false});
  // The start of 32 makes the run read and write back 32 of the drive's bytes. The write-back is
  // write_memory call 1, which the drive takes only 16 bytes of.
  rows.push_back({"WriteBackTakenShortDefaultFamily",
                  RawParts(32, 12288, 4096, 12288 + 32),
                  OneDrive("XQZ-100", Fault(R"({"command":"write_memory","from_call":1,"calls":1,"short_answer":16})")),
                  {},
                  [](const ImageData&) {
                    // The drive's memory reads as its flash, 0xFF, where nothing was written.
                    const std::vector<std::uint8_t> own(32, 0xFF);
                    // The expected hash covers the 32 bytes the simulated drive reads back as
                    // 0xFF. This is the same data the run got from read_memory and sends back.
                    return kChecks + Commands{"read_memory(0,32)",
                                              "write_memory(0,32) " + Hex(aspisim::Fnv1a64(own.data(), own.size())) +
                                                  " -> short 16"};
                  },
                  {Failure(kError911)},
                  Exit::AbortRun,
                  false});
  // Even the zero-length write-back at start 0 is sent, and its failure stops the run before any
  // chunk with kError911.
  rows.push_back({"WriteBackFailsDefaultFamily",
                  D3(),
                  OneDrive("XQZ-100", Fault(R"({"command":"write_memory","from_call":1,"calls":1,"sense":[5,36,0]})")),
                  {},
                  [](const ImageData&) {
                    // The run ends on the write-back with sense 5/36/0, shown as 05/24/00.
                    return kChecks + Commands{"read_memory(0,0)",
                                              "write_memory(0,0) " + Hex(aspisim::Fnv1a64("", 0)) + " -> 05/24/00"};
                  },
                  {Failure(kError911)},
                  Exit::AbortRun,
                  false});
  // The finish command for families A and B. A failure there closes as well as aborts, and shows
  // kFlashFail.
  const std::string finishFails = Fault(R"({"command":"finish_download","sense":[3,12,0]})");
  for (const auto& [name, model] :
       std::vector<std::pair<std::string, std::string>>{{"A", "GWD-209"}, {"B", "PNV-613"}}) {
    // Families A and B send all three chunks and then finish_download, not a program command.
    rows.push_back({"FinishDownloadFailsFamily" + name,
                    D3(),
                    OneDrive(model, finishFails),
                    {},
                    [](const ImageData& i) {
                      // All three chunks are accepted, and only the finish fails.
                      return kChecks + RawChunks(Raw(i), 0, 4096, 3) + Commands{"finish_download -> 03/0c/00"};
                    },
                    {Failure(kFlashFail)},
                    Exit::AbortRunAndClose,
                    false});
  }
  // Every finish is examined: a drive that refuses to program is never
  // reported as updated, in every family and either finish.
  const std::string programFails = Fault(R"({"command":"program_flash","sense":[3,12,0]})");
  // One program-command failure case. `options` goes to D3, and `fromZero` selects mode 2 of the
  // program command.
  struct FinishCase {
    // `name` is the suffix of the row name and `model` picks the drive's family.
    std::string name, model;
    // COptionY sets option byte 1 to 'Y', and that is the only case that sets `fromZero`.
    std::array<std::uint8_t, 3> options;
    // `familyD` adds the stop sequence, and `fromZero` turns mode 0 into mode 2 in the expected
    // program command.
    bool familyD, fromZero;
  };
  // Families C, D and E each fail at the program command, and C is tested in both modes.
  for (const auto& c : std::vector<FinishCase>{{"C", "KHM-614", {0, 0, 0}, false, false},
                                               {"COptionY", "KHM-614", {0, 'Y', 0}, false, true},
                                               {"D", "VNL-207", {0, 0, 0}, true, false},
                                               {"E", "VNL-105", {0, 0, 0}, false, false}}) {
    // A separate copy that the lambda captures, so the expected commands do not depend on the
    // loop's temporary table.
    const FinishCase k = c;
    // Every case ends with kError972 and a close.
    rows.push_back({"ProgramFlashFailsFamily" + c.name,
                    D3(c.options),
                    OneDrive(c.model, programFails),
                    {},
                    [k](const ImageData& i) {
                      // Family D alone gets the stop sequence. The program command covers all
                      // 12288 bytes and fails with 03/0c/00.
                      return kChecks + (k.familyD ? kStopNoDisc : Commands{}) + RawChunks(Raw(i), 0, 4096, 3) +
                             Commands{Program(k.fromZero ? 2 : 0, 0, 12288) + " -> 03/0c/00"};
                    },
                    {Failure(kError972)},
                    Exit::AbortRunAndClose,
                    false});
  }
  // Family F with option byte 1 at 0 and at 'Y'.
  for (const auto& [name, option] : std::vector<std::pair<std::string, std::uint8_t>>{{"F", 0}, {"FOptionY", 'Y'}}) {
    // Derived from the option because `option` is a structured binding, which a C++17 lambda
    // cannot capture. 'Y' gives mode 2 and anything else mode 0.
    const int mode = option == 'Y' ? 2 : 0;
    // The same 0x1a0000-byte raw image in 32768-byte chunks as the family-F chunk row.
    rows.push_back({"ProgramFlashFailsFamily" + name,
                    RawParts(0, 32768, 32768, 0x1a0000, {0, option, 0}),
                    OneDrive("VNL-211", programFails),
                    {},
                    [mode](const ImageData& i) {
                      // 0x1a0000 is 1703936 bytes, and 1703936 divided by 32768 gives the 52
                      // chunks that are all sent before the program command.
                      return kChecks + RawChunks(Raw(i), 0, 32768, 52) +
                             Commands{Program(mode, 0, 0x1a0000) + " -> 03/0c/00"};
                    },
                    {Failure(kError972)},
                    Exit::AbortRunAndClose,
                    false});
  }
  // Family D with a container: the program command covers the container's 5033 bytes.
  rows.push_back({"ProgramFlashFailsFamilyDContainer",
                  ContainerParts(5001, 2048),
                  DDrive(programFails),
                  {},
                  [](const ImageData& i) {
                    // The whole 5033-byte container goes out in 2048-byte chunks before the
                    // failing program command.
                    return kChecks + kStopNoDisc + ContainerChunks(Cont(i), 0, 5033, 2048) +
                           Commands{Program(0, 0, 5033) + " -> 03/0c/00"};
                  },
                  {Failure(kError972)},
                  Exit::AbortRunAndClose,
                  false});
  // The default family's program failure, with the zero-length read and write-back before the
  // chunks.
  rows.push_back({"ProgramFlashFailsDefaultFamily",
                  D3(),
                  OneDrive("XQZ-100", programFails),
                  {},
                  [keep](const ImageData& i) {
                    // Same as the other program failures, plus the `keep` pair the default family
                    // always sends.
                    return kChecks + keep + RawChunks(Raw(i), 0, 4096, 3) +
                           Commands{Program(0, 0, 12288) + " -> 03/0c/00"};
                  },
                  {Failure(kError972)},
                  Exit::AbortRunAndClose,
                  false});

  // ---- Family D's stop loop ----
  rows.push_back({"StopLoopDiscPresentStops",
                  D3(),
                  DDrive("\"disc\":\"present\""),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // With a disc present, the preparation is spelled out: prevent removal, then
                    // one start_stop_unit that answers good. After programming, one unit attention
                    // comes before the good test_unit_ready and the INQUIRY.
                    return kChecks + Commands{"prevent_allow_medium_removal", "start_stop_unit"} +
                           RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)} +
                           Commands{"test_unit_ready -> 06/29/00", "test_unit_ready", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // The drive answers becoming-ready, 02/04/01, to its first three stop commands. The fourth
  // answers good and the download follows.
  rows.push_back({"StopLoopBecomingReadyWaitsAndRetries",
                  D3(),
                  DDrive("\"disc\":\"becoming_ready\",\"becoming_ready_calls\":3"),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // Each becoming-ready answer is followed by another start_stop_unit until the
                    // good one.
                    return kChecks +
                           Commands{"prevent_allow_medium_removal", "start_stop_unit -> 02/04/01",
                                    "start_stop_unit -> 02/04/01", "start_stop_unit -> 02/04/01", "start_stop_unit"} +
                           RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)} +
                           Commands{"test_unit_ready -> 06/29/00", "test_unit_ready", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // Unit attention is asked again after a tick, as every answer but stopped
  // or no disc is (the tick itself: fault_matrix_test's BoundedLoop rows).
  rows.push_back({"StopLoopUnitAttentionRetriesAfterATick",
                  D3(),
                  DDrive(Fault(R"({"command":"start_stop_unit","calls":2,"sense":[6,41,0]})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // Two unit attentions, then medium not present, 02/3a/00, which ends the loop.
                    // The return is then the usual one, kReturn.
                    return kChecks +
                           Commands{"prevent_allow_medium_removal", "start_stop_unit -> 06/29/00",
                                    "start_stop_unit -> 06/29/00", "start_stop_unit -> 02/3a/00"} +
                           RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)} + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});
  // The key is the low four bits: 0x22/3A/00 is medium not present too.
  rows.push_back({"StopLoopKeyMaskedMediumNotPresent",
                  D3(),
                  DDrive(Fault(R"({"command":"start_stop_unit","calls":1,"sense":[34,58,0]})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // 34 is 0x22, and its low four bits are 2, so 22/3a/00 counts as medium not
                    // present and ends the loop at once.
                    return kChecks + Commands{"prevent_allow_medium_removal", "start_stop_unit -> 22/3a/00"} +
                           RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)} + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});
  // Bounded by time: a drive that keeps answering anything but stopped or no
  // disc gets a try at each end of the bound and after every tick between.
  constexpr std::size_t kStopTries = burnkit::kStopLoopTicks + 1;
  // The drive answers unit attention to every stop command, and the run ends with kNoStop before
  // any chunk.
  rows.push_back({"StopLoopBoundReached",
                  D3(),
                  DDrive(Fault(R"({"command":"start_stop_unit","sense":[6,41,0]})")),
                  {},
                  [](const ImageData&) {
                    // Expects exactly kStopTries copies, one more than the tick count of the
                    // bound.
                    return kChecks + Commands{"prevent_allow_medium_removal"} +
                           Commands(kStopTries, "start_stop_unit -> 06/29/00");
                  },
                  {Failure(kNoStop)},
                  Exit::AbortRun,
                  false});
  // 1000 becoming-ready answers is more than this row expects to see: the bound ends the loop
  // first with the same count of tries.
  rows.push_back({"StopLoopBoundReachedBecomingReady",
                  D3(),
                  DDrive("\"disc\":\"becoming_ready\",\"becoming_ready_calls\":1000"),
                  {},
                  [](const ImageData&) {
                    // The same count as the unit-attention bound, now with 02/04/01 answers.
                    return kChecks + Commands{"prevent_allow_medium_removal"} +
                           Commands(kStopTries, "start_stop_unit -> 02/04/01");
                  },
                  {Failure(kNoStop)},
                  Exit::AbortRun,
                  false});
  // No answer at all is waited out too, a tick at a time, and the next
  // answer decides.
  rows.push_back({"StopLoopSilenceThenNoDisc",
                  D3(),
                  DDrive(Fault(R"({"command":"start_stop_unit","calls":3,"status":"SS_ABORTED"})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // Status 2 is SS_ABORTED. Three silent answers are waited out, and the fourth,
                    // no disc, lets the download go on.
                    return kChecks + Commands{"prevent_allow_medium_removal"} +
                           Commands(3, "start_stop_unit -> status 2") + Commands{"start_stop_unit -> 02/3a/00"} +
                           RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288)} + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});
  // A drive that answers nothing for ten ticks has gone.
  rows.push_back({"StopLoopDriveGone",
                  D3(),
                  DDrive(Fault(R"({"command":"start_stop_unit","status":"SS_NO_DEVICE"})")),
                  {},
                  [](const ImageData&) {
                    // An endless SS_NO_DEVICE, status 130, is tried kStopLoopSilenceTicks plus one
                    // times before kNoAnswer.
                    return kChecks + Commands{"prevent_allow_medium_removal"} +
                           Commands(burnkit::kStopLoopSilenceTicks + 1, "start_stop_unit -> status 130");
                  },
                  {Failure(kNoAnswer)},
                  Exit::AbortRun,
                  false});

  // The boot path neither prevents removal nor stops the disc.
  rows.push_back({"BootPathSkipsThePreparation",
                  ContainerParts(4064, 2048),
                  DDrive("\"loader_state\":true,\"revision\":\"BOOT\",\"disc\":\"present\"," +
                         Fault(R"({"command":"start_stop_unit","sense":[6,41,0]})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // A drive in its loader gets only the INQUIRY before the chunks. The container
                    // goes out in a single piece, since the chunk size 32768 exceeds its 4096
                    // bytes, and the injected start_stop_unit fault is never reached.
                    return Commands{kInquiry} + ContainerChunks(Cont(i), 0, 4096, 32768) +
                           Commands{Program(0, 0, 4096)} +
                           Commands{"test_unit_ready -> 06/29/00", "test_unit_ready", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});

  // A drive in its loader that reports the image's own revision: no settings
  // page and no question on the boot path, only the revision INQUIRY.
  rows.push_back({"BootPathAsksNoQuestion",
                  ContainerParts(4064, 2048),
                  DDrive("\"loader_state\":true,\"revision\":\"DK73\",\"settings_page\":{\"byte7\":\"N\"}"),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // With the image's revision and byte7 "N", the boot path still sends only the
                    // INQUIRY, then the chunks and the program command.
                    return Commands{kInquiry} + ContainerChunks(Cont(i), 0, 4096, 32768) +
                           Commands{Program(0, 0, 4096)} + kReturn;
                  },
                  done,
                  Exit::Completed,
                  true});

  // ---- The wait for the drive's return ----
  rows.push_back({"ReadyLoopAnswersAtOnce",
                  D3(),
                  DDrive("\"restart\":{\"unit_attention\":0},\"disc\":\"present\""),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // No unit attention on restart: the first test_unit_ready answers good and the
                    // INQUIRY follows straight away.
                    return kChecks + Commands{"prevent_allow_medium_removal", "start_stop_unit"} +
                           RawChunks(Raw(i), 0, 4096, 3) + Commands{Program(0, 0, 12288), "test_unit_ready", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // Three unit attentions on restart, then medium not present ends the wait.
  rows.push_back({"ReadyLoopRepeatsUnitAttention",
                  D3(),
                  DDrive("\"restart\":{\"unit_attention\":3}"),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // The three 06/29/00 answers repeat the test_unit_ready, and 02/3a/00 is the
                    // answer that ends the wait.
                    return kChecks + D3Download(i) + Commands(3, "test_unit_ready -> 06/29/00") +
                           Commands{"test_unit_ready -> 02/3a/00", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // 0x26 is not 6: the whole byte is compared.
  rows.push_back({"ReadyLoopFlagBitEndsIt",
                  D3(),
                  DDrive(Fault(R"({"command":"test_unit_ready","calls":1,"sense":[38,41,0]})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // The sense byte 38 is 0x26. Compared whole it is not 6, so its first answer
                    // ends the wait.
                    return kChecks + D3Download(i) + Commands{"test_unit_ready -> 26/29/00", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // A not-ready answer ends the wait on the first call, even though the drive would report it five
  // times.
  rows.push_back({"ReadyLoopNotReadyEndsIt",
                  D3(),
                  DDrive("\"restart\":{\"unit_attention\":0,\"not_ready\":5}"),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // A single test_unit_ready, then straight on to the INQUIRY.
                    return kChecks + D3Download(i) + Commands{"test_unit_ready -> 02/04/01", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // Bounded: a drive that reports its restart for ever never comes back.
  rows.push_back(
      {"ReadyLoopBoundReached",
       D3(),
       DDrive("\"restart\":{\"unit_attention\":\"forever\"}"),
       {},
       [](const ImageData& i) {
         // kReadyLoopTicks plus one unit attentions, then kNotBack. The flash was already
         // programmed, so `programmed` is true although the run aborts.
         return kChecks + D3Download(i) + Commands(burnkit::kReadyLoopTicks + 1, "test_unit_ready -> 06/29/00");
       },
       {Failure(kNotBack)},
       Exit::AbortRun,
       true});
  // A drive on a hot-plug bus leaves it to restart and comes back as a new
  // device; while it is away nothing is at its address. It is waited for a
  // tick at a time as a drive reporting its restart is, and within the same
  // bound.
  rows.push_back({"ReadyLoopWaitsForADriveOffTheBus",
                  D3(),
                  DDrive(Fault(R"({"command":"test_unit_ready","calls":30,"status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO"})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // Thirty no-device answers, status 130, are waited out before the drive
                    // answers again. The row therefore needs a bound of more than thirty tries.
                    return kChecks + D3Download(i) + Commands(30, "test_unit_ready -> status 130") +
                           Commands{"test_unit_ready -> 06/29/00", "test_unit_ready -> 02/3a/00", kInquiry};
                  },
                  done,
                  Exit::Completed,
                  true});
  // A drive that stays off the bus uses up the same bound as one that keeps reporting its restart.
  rows.push_back({"ReadyLoopBoundReachedOffTheBus",
                  D3(),
                  DDrive(R"("stop_answering":{"command":"test_unit_ready","status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO"})"),
                  {},
                  [](const ImageData& i) {
                    // The same count of tries and the same failure as the unit-attention bound.
                    // The drive still counts as programmed.
                    return kChecks + D3Download(i) + Commands(burnkit::kReadyLoopTicks + 1, "test_unit_ready -> status 130");
                  },
                  {Failure(kNotBack)},
                  Exit::AbortRun,
                  true});
  // INQUIRY after programming (its fourth call: two at start-up, one for the revision).
  struct InquiryCase {
    // `name` is the suffix of the row name. `status` is the status name injected from the fourth
    // INQUIRY onward.
    std::string name, status;
    // How many INQUIRY calls fail before one answers.
    int failures;
  };
  // Each case fails one to three times. With the four tries that the never-answering rows show,
  // every case is left at least one try that answers.
  for (const auto& c : std::vector<InquiryCase>{{"AbortedOnceThenAnswers", "SS_ABORTED", 1},
                                                {"InvalidHaTwiceThenAnswers", "SS_INVALID_HA", 2},
                                                {"ErrorOnceThenAnswers", "SS_ERR", 1},
                                                {"AbortedThreeTimesThenAnswers", "SS_ABORTED", 3}}) {
    // Copied for capture, so the lambda keeps its own values.
    const InquiryCase k = c;
    // from_call 4 aims the fault at the first INQUIRY after programming.
    rows.push_back(
        {"Inquiry" + c.name,
         D3(),
         DDrive(Fault(R"({"command":"inquiry","from_call":4,"calls":)" + std::to_string(c.failures) + R"(,"status":")" +
                      c.status + "\"}")),
         {CompletionNo()},
         [k](const ImageData& i) {
           // SS_ABORTED is shown as status 2 and SS_ERR as 4. Any other status, here only
           // SS_INVALID_HA, is shown as 129.
           const int code = k.status == "SS_ABORTED" ? 2 : k.status == "SS_ERR" ? 4 : 129;
           // The restart answers a unit attention, then no medium. The failed INQUIRY calls
           // follow, and then the one that answers.
           return kChecks + D3Download(i) + Commands{"test_unit_ready -> 06/29/00", "test_unit_ready -> 02/3a/00"} +
                  Commands(static_cast<std::size_t>(k.failures), "inquiry(36) -> status " + std::to_string(code)) +
                  Commands{kInquiry};
         },
         done,
         Exit::Completed,
         true});
  }
  // Each status is paired with the code it is shown as, matching the mapping above.
  for (const auto& [name, status, code] : std::vector<std::tuple<std::string, std::string, int>>{
           {"InvalidHa", "SS_INVALID_HA", 129}, {"Aborted", "SS_ABORTED", 2}, {"Error", "SS_ERR", 4}}) {
    // Copied because `code` is a structured binding, which a C++17 lambda cannot capture.
    const int c = code;
    // With no `calls` limit, every INQUIRY after programming fails.
    rows.push_back({"InquiryNeverAnswers" + name,
                    D3(),
                    DDrive(Fault(R"({"command":"inquiry","from_call":4,"status":")" + status + "\"}")),
                    {},
                    [c](const ImageData& i) {
                      // Four failing INQUIRY calls, then kNotBack. The flash is programmed all the
                      // same.
                      return kChecks + D3Download(i) +
                             Commands{"test_unit_ready -> 06/29/00", "test_unit_ready -> 02/3a/00"} +
                             Commands(4, "inquiry(36) -> status " + std::to_string(c));
                    },
                    {Failure(kNotBack)},
                    Exit::AbortRun,
                    true});
  }

  // INQUIRY answered with an error, or with another status of the drive's
  // own: the drive is back, the run goes on at once without retries.
  for (const auto& [name, fault, rendered] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"CheckCondition", R"("sense":[5,36,0])", "inquiry(36) -> 05/24/00"},
           {"UnitAttention", R"("sense":[6,41,0])", "inquiry(36) -> 06/29/00"},
           {"Busy", R"("status":"SS_ERR","targ_stat":"STATUS_BUSY")", "inquiry(36) -> status 4"}}) {
    // Copied from the structured binding so the lambda can capture it.
    const std::string answer = rendered;
    // A check condition, a unit attention or a busy target status on the first INQUIRY after
    // programming.
    rows.push_back({"InquiryAnsweredWith" + name,
                    D3(),
                    DDrive(Fault(R"({"command":"inquiry","from_call":4,)" + fault + "}")),
                    {CompletionNo()},
                    [answer](const ImageData& i) {
                      // The single INQUIRY with an error answer is the last command, and the run
                      // completes.
                      return kChecks + D3Download(i) +
                             Commands{"test_unit_ready -> 06/29/00", "test_unit_ready -> 02/3a/00", answer};
                    },
                    done,
                    Exit::Completed,
                    true});
  }
  // No answer first, then an answer with an error on the second retry.
  rows.push_back({"InquirySilentThenAnsweredWithCheckCondition",
                  D3(),
                  DDrive(Fault(R"({"command":"inquiry","from_call":4,"calls":2,"status":"SS_INVALID_HA"},)"
                               R"({"command":"inquiry","from_call":6,"sense":[2,4,1]})")),
                  {CompletionNo()},
                  [](const ImageData& i) {
                    // The second fault starts at call 6, the third INQUIRY after programming. The
                    // two silent tries come first, then 2/4/1, shown as 02/04/01, ends the wait.
                    return kChecks + D3Download(i) +
                           Commands{"test_unit_ready -> 06/29/00", "test_unit_ready -> 02/3a/00"} +
                           Commands(2, "inquiry(36) -> status 129") + Commands{"inquiry(36) -> 02/04/01"};
                  },
                  done,
                  Exit::Completed,
                  true});

  // A drive that goes dead once it has programmed: the ready loop ends on the
  // failure, INQUIRY gets its tries, and the drive is not reported as updated.
  rows.push_back(
      {"DriveDeadAfterProgramming",
       D3(),
       DDrive(R"("stop_answering":{"command":"test_unit_ready","status":"SS_ERR","ha_stat":"HASTAT_TIMEOUT"})"),
       {},
       [](const ImageData& i) {
         // An SS_ERR status on test_unit_ready ends the ready loop after one call. The four
         // INQUIRY tries then fail too, and the run aborts with the flash programmed.
         return kChecks + D3Download(i) + Commands{"test_unit_ready -> status 4"} +
                Commands(4, "inquiry(36) -> status 4");
       },
       {Failure(kNotBack)},
       Exit::AbortRun,
       true});

  // ---- Parameters the download cannot take: refused before any command ----
  rows.push_back({"RawLengthNotWholeChunks",
                  RawParts(0, 10000, 4096, 12288),
                  DDrive(),
                  {},
                  [](const ImageData&) { return Commands{}; },
                  {Failure(std::string(kDoesNotFit) +
                           "the length is not a whole number of chunks (start 0, length 10000, chunk size 4096))")},
                  Exit::AbortRun,
                  false});
  // 256 chunks of 16 bytes make 4096 bytes, one chunk more than the default family's limit of 255.
  // The run is refused before any command is sent.
  rows.push_back({"DefaultFamily256Chunks",
                  RawParts(0, 256 * 16, 16, 4096),
                  OneDrive("XQZ-100"),
                  {},
                  [](const ImageData&) { return Commands{}; },
                  {Failure(std::string(kDoesNotFit) +
                           "the default family sends at most 255 chunks (start 0, length 4096, chunk size 16))")},
                  Exit::AbortRun,
                  false});
  {
    // A container image whose length is then overwritten.
    ImageParts shortLength = ContainerParts(5001, 2048);
    // 4096 is not the container's 5033, so the parameters are refused before any command.
    shortLength.Length = 4096;
    // A row that sends nothing and shows only the does-not-fit message.
    rows.push_back(
        {"ContainerLengthNotTheContainers",
         shortLength,
         DDrive(),
         {},
         [](const ImageData&) { return Commands{}; },
         {Failure(std::string(kDoesNotFit) +
                  "the length is not the container's length of 5033 (start 0, length 4096, chunk size 2048))")},
         Exit::AbortRun,
         false});
  }
  // Returned by value and consumed once, by ValuesIn.
  return rows;
}

// The parameterised fixture, which needs nothing beyond the row it is given.
class FlashRunRow : public ::testing::TestWithParam<Row> {};

// A single test body runs every row: it scripts the answers, runs, and compares commands, boxes,
// exit and programming.
TEST_P(FlashRunRow, CommandsBoxesAndExit) {
  // A reference into gtest's copy of the row, valid for the whole test.
  const Row& row = GetParam();
  // Builds the image from the row's parts. `image.view` is what the run downloads and what the
  // expected commands are computed from.
  OwnedImage image(row.parts);
  // The run takes a pointer to the view, so `image` must stay alive until the run has finished.
  FlashRun run(row.json, &image.view);
  // Stops the test before running if the answers do not match the questions among the boxes one
  // for one.
  ASSERT_TRUE(AnswerBoxes(run.s, row.boxes, row.answers)) << "one answer for each question of the row";
  // Runs the whole scenario once. Every check below reads its result.
  const ScenarioResult r = run.s.Run();

  // Compares the drive's full command log with the row's expectation, built from this same image.
  EXPECT_EQ(Sent(r), row.commands(image.view)) << r;
  // The shown boxes must match the row's boxes exactly, in order.
  EXPECT_EQ(RunBoxes(r), Shown(row.boxes)) << r;
  // Checks the exit kind together with the closes the run recorded.
  ExpectExit(r, row.exit, *run.closes);
  // No row may restart or log off Windows.
  EXPECT_EQ(r.CallCount("ExitWindowsEx"), 0);
  // Only the drive at (0, 0) is checked. In the family row with two devices that is the first one,
  // not the selected drive.
  const auto* drive = aspisim::Drive(0, 0);
  // Stops here if the simulator created no drive at that address.
  ASSERT_NE(drive, nullptr);
  // A programmed row must program exactly once, and any other row never.
  EXPECT_EQ(drive->ProgramCount(), row.programmed ? 1u : 0u);
}

// Each row's name becomes its test name, which is why the names avoid characters gtest does not
// allow.
INSTANTIATE_TEST_SUITE_P(Rows, FlashRunRow, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return row.param.name; });

}  // namespace
}  // namespace flashtest
