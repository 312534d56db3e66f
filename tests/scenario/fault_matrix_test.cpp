// Every command that start-up and the flash run send, failed in each way a
// drive or its manager can fail it, at its place in the sequence: once with a
// plain error status, once with CHECK CONDITION and sense, never completing
// (the program's time limit ends it and the manager is given up), the drive
// going dead from that command on, and, for a command with data, answered
// with GOOD but one byte short (a data-in that brought one byte less than
// asked, a data-out of which the drive took all but one byte). Each cell names the boxes the user
// must see; every cell also checks what must hold whatever the drive does:
// the program ends or rests without a hang, exits with 0, never announces a
// completed update after a failed download or programming command, and never
// writes a settings page it did not read from that drive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "image/image_data.h"
#include "scsi/request_time_limit.h"
#include "flash/await_drive_return.h"
#include "flash/download_sequence.h"
#include "support/command_times.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"
#include "image/crafted_image.h"

namespace {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;
namespace t = burnkit::testing;

constexpr char kCompletion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";
constexpr char kEmptyList[] = "The device does not match with this FW !!! ";
constexpr char kError911[] = "Error 911!\nPlease contact your vendor!";
constexpr char kError896[] = "Error 896!\nPlease contact your vendor!";
constexpr char kError972[] = "Error 972!!!\nPlease contact your vendor immediately!";
constexpr char kFlashFail[] = "Flash FW fail !\nPlease contact your vendor!";
constexpr char kDriveNotBack[] = "Flash may error, please close this window and restart your system!";
constexpr char kDoesNotStop[] =
    "The drive does not stop its disc.\nPlease remove the disc, restart your system and try again!";
constexpr char kAnswerIncomplete[] =
    "The drive did not answer in full, so it cannot be checked against this FW.\nThe drive has not been updated!";
constexpr char kDoesNotAnswer[] =
    "The drive does not answer.\nPlease check its connection, restart your system and try again!";

// What the user sees, in order, and whether a started run ended on a failure
// (system menu back, Update and Exit still disabled).
struct Outcome {
  std::vector<std::string> boxes;
  bool runAborted = false;
};

// Update clicked and the drive updated.
const Outcome kCompletes{{t::kAdministratorPrompt, kCompletion}};
// No drive answers the maker's commands: the list stays without buttons and
// the window waits for its close box.
const Outcome kNoCompatible{{}};
// The selected drive or one in the loop refuses the maker's commands; Update
// then finds no target.
const Outcome kNoVendor{{t::kAdministratorPrompt, t::kNoVendorCommands, kEmptyList}};
// The drive was skipped without a word; Update finds no target.
const Outcome kNotQualified{{t::kAdministratorPrompt, kEmptyList}};
const Outcome kIncompatible{{t::kAdministratorPrompt, t::kIncompatibleFlash}};
const Outcome kChunkFails{{t::kAdministratorPrompt, kError911}, true};
const Outcome kReadMemoryFails{{t::kAdministratorPrompt, kError896}, true};
const Outcome kProgrammingFails{{t::kAdministratorPrompt, kError972}, true};
const Outcome kFinishFails{{t::kAdministratorPrompt, kFlashFail}, true};
const Outcome kDoesNotStopDisc{{t::kAdministratorPrompt, kDoesNotStop}, true};
// The stop loop's tries met a drive (or a manager) that gave no answer at all.
const Outcome kDoesNotAnswerStop{{t::kAdministratorPrompt, kDoesNotAnswer}, true};
const Outcome kNotBack{{t::kAdministratorPrompt, kDriveNotBack}, true};
// A check of the run could not be made: the drive's answer stopped before the
// bytes it reads.
const Outcome kIncomplete{{t::kAdministratorPrompt, kAnswerIncomplete}, true};

enum class Fault { Status, Sense, NeverCompletes, StopsAnswering, ShortAnswer };
constexpr const char* kFaultNames[] = {"Status", "Sense", "NeverCompletes", "StopsAnswering", "ShortAnswer"};

// The drive sets. Default: the built-in drive and image (family D, container,
// normal path). Loader: the same drive in its firmware loader (boot path).
// Options: the default drive with an image whose options write settings page
// bytes 7 and 6 during the run. OtherModel and FamilyA: raw images for a model
// that takes the default sequence (its own first bytes read and written back)
// and one of family A (finished by FINISH DOWNLOAD). WriteBack: a drive whose
// page carries no valid version, which start-up writes back from the image.
enum class DriveSet { Default, Loader, Options, OtherModel, FamilyA, WriteBack };
constexpr const char* kSetNames[] = {"Default", "Loader", "Options", "OtherModel", "FamilyA", "WriteBack"};

struct Row {
  DriveSet set;
  const char* command;
  int call;  // which call of that command to the drive, counting from 1
  Outcome status, sense, neverCompletes, stopsAnswering;
  // Commands with data: the outcome of a GOOD answer one byte short of the
  // `length` bytes that call asks for.
  std::optional<Outcome> shortAnswer = std::nullopt;
  std::uint32_t length = 0;
};

// Default set: start-up sends inquiry (list), read_drive_info (answer scan),
// read_identification (selected drive), then in the loop read_identification,
// inquiry, read_drive_info, read_settings_page. The run sends three settings
// page reads, inquiry, prevent_allow_medium_removal, start_stop_unit (no disc:
// 2/3A/00 ends the stop loop), 28 chunks (901,166 bytes in 32 KiB), program_flash,
// test_unit_ready twice (one unit attention) and inquiry.
//
// Once a command never completes, the program gives up on the manager and
// every later command fails at once; a dead drive fails them too. So the
// later steps decide those columns: the stop loop gives up after its tries
// and says that the drive does not answer; the ready loop ends and the drive
// that answers no INQUIRY is reported as not back.
const std::vector<Row> kRows = {
    // Start-up. A record one byte short still holds every byte start-up
    // reads of it (the answer scan reads none), so it is judged as whole.
    {DriveSet::Default, "inquiry", 1, kCompletes, kCompletes, kNoCompatible, kNoCompatible, kCompletes, 36},
    {DriveSet::Default, "read_drive_info", 1, kNoCompatible, kNoCompatible, kNoCompatible, kNoCompatible,
     kCompletes, 50},
    {DriveSet::Default, "read_identification", 1, kNoVendor, kNoVendor, kNoVendor, kNoVendor, kCompletes, 84},
    {DriveSet::Default, "read_identification", 2, kNotQualified, kNotQualified, kNotQualified, kNotQualified,
     kCompletes, 84},
    {DriveSet::Default, "inquiry", 2, kCompletes, kCompletes, kNoVendor, kNoVendor, kCompletes, 36},
    {DriveSet::Default, "read_drive_info", 2, kNoVendor, kNoVendor, kNoVendor, kNoVendor, kCompletes, 50},
    // A page that was not read is neither judged nor written: the drive is skipped.
    {DriveSet::Default, "read_settings_page", 1, kNotQualified, kNotQualified, kNotQualified, kNotQualified,
     kNotQualified, 128},
    // The run: settings page steps and revision INQUIRY, results not examined.
    {DriveSet::Default, "read_settings_page", 2, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},
    {DriveSet::Default, "read_settings_page", 3, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},
    {DriveSet::Default, "read_settings_page", 4, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},
    // The revision INQUIRY one byte short: the number the questions compare
    // did not come whole, and the drive is not written.
    {DriveSet::Default, "inquiry", 3, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop, kIncomplete,
     36},
    {DriveSet::Default, "prevent_allow_medium_removal", 1, kCompletes, kCompletes, kDoesNotAnswerStop,
     kDoesNotAnswerStop},
    // One failed stop is tried again; the next answer (no disc) ends the loop.
    {DriveSet::Default, "start_stop_unit", 1, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop},
    // The download and its programming.
    {DriveSet::Default, "write_memory", 1, kChunkFails, kChunkFails, kChunkFails, kChunkFails, kChunkFails, 32768},
    // The last chunk: 901,166 - 27 x 32,768 bytes.
    {DriveSet::Default, "write_memory", 28, kChunkFails, kChunkFails, kChunkFails, kChunkFails, kChunkFails, 16430},
    // A refusal, and a plain failure after which the drive comes back with
    // its old revision, are a failed programming. A programming whose answer
    // never comes (the program gives up on the manager, the drive goes dead)
    // may have happened: the drive is waited for and does not come back.
    {DriveSet::Default, "program_flash", 1, kProgrammingFails, kProgrammingFails, kNotBack, kNotBack},
    // The wait for the drive's return: one failed command is survived (the
    // INQUIRY has retries), a drive that answers nothing more is not back.
    {DriveSet::Default, "test_unit_ready", 1, kCompletes, kCompletes, kNotBack, kNotBack},
    {DriveSet::Default, "test_unit_ready", 2, kCompletes, kCompletes, kNotBack, kNotBack},
    {DriveSet::Default, "inquiry", 4, kCompletes, kCompletes, kNotBack, kNotBack, kCompletes, 36},

    // Boot path: a flash size the drive did not report, or answered short,
    // refuses like a wrong one, although the buffer holds 2 MiB where the
    // record would stand (support/stale_bytes.h).
    {DriveSet::Loader, "read_flash_size", 1, kIncompatible, kIncompatible, kIncompatible, kIncompatible,
     kIncompatible, 4},
    // Without its INQUIRY the drive is not known to be in its loader, and a
    // loader answers no READ DRIVE INFO. One byte short, its marker came.
    {DriveSet::Loader, "inquiry", 1, kNoCompatible, kNoCompatible, kNoCompatible, kNoCompatible, kCompletes, 36},
    // The run's revision INQUIRY; with nothing answering, the first chunk fails.
    {DriveSet::Loader, "inquiry", 2, kCompletes, kCompletes, kChunkFails, kChunkFails, kCompletes, 36},

    // Settings page writes of the run: each follows a read of the same page.
    {DriveSet::Options, "read_settings_page", 2, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},
    {DriveSet::Options, "write_settings_page", 1, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},
    {DriveSet::Options, "read_settings_page", 3, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},
    {DriveSet::Options, "write_settings_page", 2, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},

    // Start-up's write-back: a page that was not read is never written; the
    // write's own result decides nothing.
    {DriveSet::WriteBack, "read_settings_page", 1, kNotQualified, kNotQualified, kNotQualified, kNotQualified,
     kNotQualified, 128},
    {DriveSet::WriteBack, "write_settings_page", 1, kCompletes, kCompletes, kDoesNotAnswerStop, kDoesNotAnswerStop,
     kCompletes, 128},

    // The default sequence: the drive's first bytes, its two chunks, programming.
    {DriveSet::OtherModel, "read_memory", 1, kReadMemoryFails, kReadMemoryFails, kReadMemoryFails,
     kReadMemoryFails, kReadMemoryFails, 32},
    {DriveSet::OtherModel, "write_memory", 1, kChunkFails, kChunkFails, kChunkFails, kChunkFails, kChunkFails, 32},
    {DriveSet::OtherModel, "write_memory", 3, kChunkFails, kChunkFails, kChunkFails, kChunkFails, kChunkFails, 4096},
    {DriveSet::OtherModel, "program_flash", 1, kProgrammingFails, kProgrammingFails, kNotBack, kNotBack},

    // Family A: two chunks, then FINISH DOWNLOAD.
    {DriveSet::FamilyA, "write_memory", 2, kChunkFails, kChunkFails, kChunkFails, kChunkFails, kChunkFails, 4096},
    {DriveSet::FamilyA, "finish_download", 1, kFinishFails, kFinishFails, kNotBack, kNotBack},
};

struct Cell {
  DriveSet set;
  std::string command;
  int call;
  Fault fault;
  Outcome expected;
  std::string faultJson;  // "faults" entry or "stop_answering" object, as a device key
};

std::string FaultJson(const std::string& command, int call, Fault fault, std::uint32_t length) {
  const std::string where = "\"command\": \"" + command + "\", \"from_call\": " + std::to_string(call);
  switch (fault) {
    case Fault::ShortAnswer:
      return "\"faults\": [{" + where + ", \"calls\": 1, \"short_answer\": " + std::to_string(length - 1) + "}]";
    case Fault::Status:
      return "\"faults\": [{" + where + ", \"calls\": 1, \"status\": \"SS_ERR\"}]";
    case Fault::Sense:
      return "\"faults\": [{" + where + ", \"calls\": 1, \"sense\": [5, 36, 0]}]";
    case Fault::NeverCompletes:
      return "\"faults\": [{" + where + ", \"calls\": 1, \"never_completes\": true}]";
    case Fault::StopsAnswering:
      return "\"stop_answering\": {" + where + ", \"status\": \"SS_ERR\", \"ha_stat\": \"HASTAT_TIMEOUT\"}";
  }
  return {};
}

std::vector<Cell> AllCells() {
  std::vector<Cell> cells;
  for (const Row& row : kRows) {
    const Outcome* outcomes[] = {&row.status, &row.sense, &row.neverCompletes, &row.stopsAnswering,
                                 row.shortAnswer ? &*row.shortAnswer : nullptr};
    for (int f = 0; f < 5; ++f) {
      if (outcomes[f] == nullptr) continue;  // no data, nothing to answer short
      const auto fault = static_cast<Fault>(f);
      cells.push_back({row.set, row.command, row.call, fault, *outcomes[f],
                       FaultJson(row.command, row.call, fault, row.length)});
    }
  }
  return cells;
}

// The crafted images the sets need; they live as long as the test program.
const burnkit::ImageData& OptionsImage() {
  static burnkit::testing_support::CraftedImage image([] {
    burnkit::ImageParts parts = burnkit::testing_support::DeliveredLikeParts(1000);
    parts.Options = {'B', 0, 'C'};  // byte 7 := 'B'; byte 6 := 'C' (the drive has 0)
    return parts;
  }());
  static const burnkit::ImageData view = image.View();
  return view;
}

// A raw image (the container region does not carry the tag) of two 4 KiB
// chunks after 32 bytes that stay the drive's own.
const burnkit::ImageData& RawImage() {
  static burnkit::testing_support::CraftedImage image([] {
    burnkit::ImageParts parts;
    parts.Container = burnkit::testing_support::Container(1000, "NOT A CONTAINR");
    parts.RawImage.assign(32 + 2 * 4096, 0x5A);  // no valid version triple anywhere
    parts.StartOffset = 32;
    parts.Length = 2 * 4096;
    parts.ChunkSize = 4096;
    return parts;
  }());
  static const burnkit::ImageData view = image.View();
  return view;
}

// A container image whose raw region holds a valid version triple where a
// drive with version block offset 0 has its own (1018).
const burnkit::ImageData& WriteBackImage() {
  static burnkit::testing_support::CraftedImage image([] {
    burnkit::ImageParts parts = burnkit::testing_support::DeliveredLikeParts(1000);
    parts.RawImage.assign(1024, 0);
    const std::uint8_t triple[] = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};
    std::copy(std::begin(triple), std::end(triple), parts.RawImage.begin() + 1018);
    return parts;
  }());
  static const burnkit::ImageData view = image.View();
  return view;
}

std::string DevicesJson(DriveSet set, const std::string& faultJson) {
  std::string device = "\"target\": 0";
  if (set == DriveSet::Loader) device += ", \"loader_state\": true";
  if (set == DriveSet::OtherModel) device += ", \"model\": \"XYZ-100\"";
  if (set == DriveSet::FamilyA) device += ", \"model\": \"GWD-209\"";
  if (set == DriveSet::WriteBack) device += ", \"settings_page\": {\"triple\": [0, 0, 0, 0, 0, 0]}";
  if (!faultJson.empty()) device += ", " + faultJson;
  return "{\"adapters\": [{\"devices\": [{" + device + "}]}]}";
}

// Every box any cell may meet, answered as a person would: yes to the
// administrator question, no to the reboot, OK to the rest. Which of them
// came is what each cell checks.
void ScriptTheUser(Scenario& s) {
  s.AllowUnusedScript();
  s.Answer(t::AdministratorYes());
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  for (const char* text : {t::kNoVendorCommands, t::kIncompatibleFlash, kEmptyList, kError911, kError896, kError972,
                           kFlashFail, kDriveNotBack, kDoesNotStop, kDoesNotAnswer})
    s.Answer(vcl::Ok(text, vcl::kNullCaption));
  s.Answer(vcl::Ok(kAnswerIncomplete, "Burnkit"));
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  // Only a window left idle takes its close box; a running update refuses it.
  s.Do(vcl::CloseBoxAt(30 * 60 * 1000));
}

ScenarioResult RunSet(Scenario& s, DriveSet set, const std::string& faultJson) {
  if (set == DriveSet::Options) s.Image(OptionsImage());
  if (set == DriveSet::OtherModel || set == DriveSet::FamilyA) s.Image(RawImage());
  if (set == DriveSet::WriteBack) s.Image(WriteBackImage());
  s.Drives(DevicesJson(set, faultJson));
  ScriptTheUser(s);
  return s.Run();
}

// The bytes a command moved in its direction.
std::uint32_t Moved(const aspisim::TraceEntry& entry) {
  if ((entry.flags & SRB_DIR_IN) != 0) return entry.dataInLength;
  if ((entry.flags & SRB_DIR_OUT) != 0) return entry.dataOutTaken;
  return entry.bufLen;
}

// SS_COMP with every byte moved: a short answer is no success.
bool Succeeded(const aspisim::TraceEntry& entry) { return entry.status == SS_COMP && Moved(entry) == entry.bufLen; }

std::string Name(const aspisim::TraceEntry& entry) { return std::string(aspisim::CommandName(entry.command)); }

// A settings page goes to a drive only as that drive has just given it: the
// command before every write is a successful, whole read of that drive's
// page, so the buffer holds nothing else (a failed read moves no data, a
// short one only part of it, and the buffer then holds whatever came before).
void ExpectNoPageWrittenUnread(const ScenarioResult& r) {
  const aspisim::TraceEntry* previous = nullptr;
  for (const auto& entry : r.trace) {
    if (entry.kind != aspisim::TraceKind::Exec) continue;
    if (Name(entry) == "write_settings_page") {
      const bool justRead = previous != nullptr && Name(*previous) == "read_settings_page" && Succeeded(*previous) &&
                            previous->adapter == entry.adapter && previous->target == entry.target;
      EXPECT_TRUE(justRead) << "a settings page written that was not just read, entry " << entry.sequence << "\n"
                            << r;
    }
    previous = &entry;
  }
}

// After a failed download, programming or post-download command the update
// is never announced.
void ExpectNoCompletionAfterAFailedDownload(const ScenarioResult& r) {
  bool downloadFailed = false;
  for (const auto& entry : r.trace) {
    const std::string name = Name(entry);
    if (entry.kind == aspisim::TraceKind::Exec && !Succeeded(entry) &&
        (name == "write_memory" || name == "read_memory" || name == "program_flash" || name == "finish_download"))
      downloadFailed = true;
  }
  if (!downloadFailed) return;
  for (const auto& text : r.BoxTexts()) EXPECT_NE(text, kCompletion) << r;
}

// The cell really failed the command it names: that call reached the drive
// and did not succeed (for a short answer: the drive said GOOD and moved one
// byte less than asked).
void ExpectTheFaultHit(const ScenarioResult& r, const std::string& command, int call, Fault fault) {
  int seen = 0;
  for (const auto& entry : r.trace) {
    if (entry.kind != aspisim::TraceKind::Exec || Name(entry) != command) continue;
    if (++seen == call) {
      EXPECT_FALSE(Succeeded(entry)) << command << " call " << call << " succeeded\n" << r;
      if (fault == Fault::ShortAnswer) {
        EXPECT_EQ(entry.status, SS_COMP) << r;
        EXPECT_EQ(Moved(entry) + 1, entry.bufLen) << r;
      }
      return;
    }
  }
  ADD_FAILURE() << command << " was sent " << seen << " times, never a call " << call << "\n" << r;
}

void ExpectTheCommonGuarantees(const ScenarioResult& r) {
  EXPECT_EQ(r.failure, "") << r;  // no hang, no unexpected box
  EXPECT_EQ(r.exitCode, 0) << r;
  ExpectNoPageWrittenUnread(r);
  ExpectNoCompletionAfterAFailedDownload(r);
}

void ExpectOutcome(const ScenarioResult& r, const Outcome& expected) {
  EXPECT_EQ(r.BoxTexts(), expected.boxes) << r;
  ASSERT_TRUE(r.window.has_value()) << r;
  const bool completed = !expected.boxes.empty() && expected.boxes.back() == kCompletion;
  const vcl::WindowState& window = *r.window;
  if (expected.runAborted) {
    EXPECT_TRUE(window.borderIcons.Contains(vcl::biSystemMenu)) << r;
    EXPECT_FALSE(window["bbFlash"].enabled) << r;
    EXPECT_FALSE(window["btnExit"].enabled) << r;
  }
  // After the completion question nothing is given back to the window.
  if (completed) {
    EXPECT_FALSE(window.borderIcons.Contains(vcl::biSystemMenu)) << r;
  }
  const auto* drive = aspisim::Drive(0, 0);
  ASSERT_NE(drive, nullptr);
  // Announced as updated only when it was: it reports the new revision.
  if (completed) {
    EXPECT_EQ(drive->Revision(), "DK73") << r;
  }
  if (expected.boxes.empty()) {
    const auto panel = r.History("Panel1", "Caption");
    ASSERT_FALSE(panel.empty()) << r;
    EXPECT_EQ(panel.back(), t::kNoCompatibleDevice) << r;
  }
}

void PrintTo(const Cell& cell, std::ostream* out) {
  *out << kSetNames[static_cast<int>(cell.set)] << " " << cell.command << " call " << cell.call << " "
       << kFaultNames[static_cast<int>(cell.fault)];
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(FaultMatrix, EndsWithTheOutcomeOfItsCell) {
  const Cell& cell = GetParam();
  Scenario s;
  // A command that never completes meets a short limit: what follows, not
  // the wait, is what the cell is about.
  if (cell.fault == Fault::NeverCompletes)
    burnkit::SetRequestTimeLimit(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
  const ScenarioResult r = RunSet(s, cell.set, cell.faultJson);
  burnkit::ResetRequestTimeLimits();
  ExpectTheCommonGuarantees(r);
  ExpectTheFaultHit(r, cell.command, cell.call, cell.fault);
  ExpectOutcome(r, cell.expected);
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, FaultMatrix, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& cellInfo) {
                           return std::string(kSetNames[static_cast<int>(cellInfo.param.set)]) + "_" +
                                  cellInfo.param.command + "_" + std::to_string(cellInfo.param.call) + "_" +
                                  kFaultNames[static_cast<int>(cellInfo.param.fault)];
                         });

// The baseline the cells are measured from: each set, without a fault,
// updates its drive; the chunk counts the rows name are the ones sent.
struct CleanRow {
  DriveSet set;
  int chunks;  // write_memory commands, the default sequence's first bytes included
};

void PrintTo(const CleanRow& row, std::ostream* out) { *out << kSetNames[static_cast<int>(row.set)]; }

class CleanRun : public ::testing::TestWithParam<CleanRow> {};

TEST_P(CleanRun, UpdatesTheDrive) {
  Scenario s;
  const ScenarioResult r = RunSet(s, GetParam().set, "");
  ExpectTheCommonGuarantees(r);
  ExpectOutcome(r, kCompletes);
  int chunks = 0;
  for (const auto& entry : r.trace) chunks += Name(entry) == "write_memory" ? 1 : 0;
  EXPECT_EQ(chunks, GetParam().chunks) << r;
}

INSTANTIATE_TEST_SUITE_P(EverySet, CleanRun,
                         ::testing::Values(CleanRow{DriveSet::Default, 28}, CleanRow{DriveSet::Loader, 28},
                                           CleanRow{DriveSet::Options, 1}, CleanRow{DriveSet::OtherModel, 3},
                                           CleanRow{DriveSet::FamilyA, 2}, CleanRow{DriveSet::WriteBack, 1}),
                         [](const ::testing::TestParamInfo<CleanRow>& row) {
                           return std::string(kSetNames[static_cast<int>(row.param.set)]);
                         });

// The loops that wait on a drive's answer end on their own when the drive
// never gives the answer that ends them, and they are bounded by time, not by
// tries: a drive that answers at once, however often, is given a tick
// between two tries, and as many ticks in all as the loop's bound says. Only
// an answer of the drive's own, and sense that came with it, steers a loop.
constexpr int kNoLoop = -1;
constexpr int kStartStopUnit = 0x1B;
constexpr int kTestUnitReady = 0x00;
constexpr int kInquiry = 0x12;

struct BoundedRow {
  const char* name;
  std::string deviceKeys;
  Outcome expected;
  // The loop the row holds the run in: the operation it repeats (kNoLoop:
  // none to check) and how many ticks apart its first and last try must be.
  int operation = kNoLoop;
  int ticks = 0;
  // For a loop that does not wait a tick between every two tries: the
  // virtual time from each try to the next, in order.
  std::vector<std::int64_t> gapsMs = {};
};

void PrintTo(const BoundedRow& row, std::ostream* out) { *out << row.name; }

class BoundedLoop : public ::testing::TestWithParam<BoundedRow> {};

TEST_P(BoundedLoop, GivesUpWithAClearMessage) {
  const BoundedRow& row = GetParam();
  Scenario s;
  std::vector<t::TimedCommand> commands;
  s.Do(vcl::CallAt(999, "record command times", [&s, &commands] { t::RecordCommandTimes(s.Toolkit(), commands); }));
  const ScenarioResult r = RunSet(s, DriveSet::Default, row.deviceKeys);
  ExpectTheCommonGuarantees(r);
  ExpectOutcome(r, row.expected);
  if (row.operation == kNoLoop) return;
  const auto tries = t::LastRunOf(commands, static_cast<std::uint8_t>(row.operation));
  ASSERT_FALSE(tries.empty()) << r;
  if (!row.gapsMs.empty()) {
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < tries.size(); ++i) gaps.push_back(tries[i].atMs - tries[i - 1].atMs);
    EXPECT_EQ(gaps, row.gapsMs) << r;
    return;
  }
  // One try at each end of the bound and one after every tick between.
  EXPECT_EQ(tries.size(), static_cast<std::size_t>(row.ticks) + 1) << r;
  for (std::size_t i = 1; i < tries.size(); ++i)
    ASSERT_EQ(tries[i].atMs - tries[i - 1].atMs, 1000) << "try " << i << " came without a tick\n" << r;
  // The box comes when the bound is spent, not before.
  if (!r.messageBoxes.empty() && row.expected.boxes.back() != kCompletion) {
    EXPECT_GE(r.messageBoxes.back().shownAtMs - tries.front().atMs, row.ticks * 1000) << r;
  }
}

INSTANTIATE_TEST_SUITE_P(
    WaitsOnTheDrive, BoundedLoop,
    ::testing::Values(
        // The ready loop after programming: a restart reported for ever.
        BoundedRow{"UnitAttentionForever", "\"restart\": {\"unit_attention\": \"forever\"}", kNotBack,
                   kTestUnitReady, burnkit::kReadyLoopTicks},
        // Any NOT READY ends the ready loop at once: INQUIRY, which the drive
        // answers, decides that it is back.
        BoundedRow{"ReadyLoopNotReadyInProgressForever",
                   "\"faults\": [{\"command\": \"test_unit_ready\", \"sense\": [2, 4, 7]}]", kCompletes,
                   kTestUnitReady, 0},
        // A unit attention first, then failures with a plain status, which
        // bring no sense of their own: they are not taken for more unit
        // attentions, the loop ends and INQUIRY decides.
        BoundedRow{"ReadyLoopPlainFailureAfterUnitAttention",
                   "\"restart\": {\"unit_attention\": \"forever\"}, "
                   "\"faults\": [{\"command\": \"test_unit_ready\", \"from_call\": 2, \"status\": \"SS_ERR\"}]",
                   kCompletes, kTestUnitReady, 1},
        // Polls that the drive's departure cuts off (a host error, no status
        // of the drive's), for ever: waited out a tick apart, as a drive away
        // from its address is, within the same bound.
        BoundedRow{"ReadyLoopCutOffForever",
                   "\"faults\": [{\"command\": \"test_unit_ready\", \"status\": \"SS_ERR\", \"ha_stat\": 20}]",
                   kNotBack, kTestUnitReady, burnkit::kReadyLoopTicks},
        // Family D's stop loop, answered with anything but stopped or no disc.
        BoundedRow{"StopAnsweredWithUnitAttention",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"sense\": [6, 41, 0]}]", kDoesNotStopDisc,
                   kStartStopUnit, burnkit::kStopLoopTicks},
        BoundedRow{"StopAnsweredBecomingReady",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"sense\": [2, 4, 1]}]", kDoesNotStopDisc,
                   kStartStopUnit, burnkit::kStopLoopTicks},
        BoundedRow{"StopAnsweredNotReadyInProgress",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"sense\": [2, 4, 7]}]", kDoesNotStopDisc,
                   kStartStopUnit, burnkit::kStopLoopTicks},
        BoundedRow{"StopAnsweredBusy",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"status\": \"SS_ERR\", "
                   "\"targ_stat\": \"STATUS_BUSY\"}]",
                   kDoesNotStopDisc, kStartStopUnit, burnkit::kStopLoopTicks},
        // The stop fails with a plain status after PREVENT ALLOW MEDIUM
        // REMOVAL left "medium not present" in the sense area: that sense is
        // not the stop's, the drive gave no answer, and the run does not go
        // on as if it had no disc.
        BoundedRow{"StopNotAnsweredAfterAnEarlierNoDisc",
                   "\"faults\": [{\"command\": \"prevent_allow_medium_removal\", \"calls\": 1, "
                   "\"sense\": [2, 58, 0]}, {\"command\": \"start_stop_unit\", \"status\": \"SS_ERR\"}]",
                   kDoesNotAnswerStop, kStartStopUnit, burnkit::kStopLoopSilenceTicks},
        BoundedRow{"StopNotAnsweredTimedOut",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"status\": \"SS_ERR\", "
                   "\"ha_stat\": \"HASTAT_TIMEOUT\"}]",
                   kDoesNotAnswerStop, kStartStopUnit, burnkit::kStopLoopSilenceTicks},
        // A request the manager aborted, and an adapter it no longer has:
        // statuses of the manager, never of the drive.
        BoundedRow{"StopNotAnsweredAborted",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"status\": \"SS_ABORTED\"}]",
                   kDoesNotAnswerStop, kStartStopUnit, burnkit::kStopLoopSilenceTicks},
        BoundedRow{"StopNotAnsweredInvalidHostAdapter",
                   "\"faults\": [{\"command\": \"start_stop_unit\", \"status\": \"SS_INVALID_HA\"}]",
                   kDoesNotAnswerStop, kStartStopUnit, burnkit::kStopLoopSilenceTicks},
        // INQUIRY after programming: an answer with an error is the drive
        // back; no answer is retried three times, back to back, and then
        // the drive is not back.
        BoundedRow{"InquiryAfterProgrammingCheckConditionEveryTime",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"sense\": [5, 36, 0]}]",
                   kCompletes, kInquiry, 0},
        BoundedRow{"InquiryAfterProgrammingBusyEveryTime",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"status\": \"SS_ERR\", "
                   "\"targ_stat\": \"STATUS_BUSY\"}]",
                   kCompletes, kInquiry, 0},
        // Unanswered: a tick, then three tries back to back.
        BoundedRow{"InquiryAfterProgrammingAbortedEveryTime",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"status\": \"SS_ABORTED\"}]",
                   kNotBack, kInquiry, 0, {1000, 0, 0}},
        BoundedRow{"InquiryAfterProgrammingInvalidHostAdapterEveryTime",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"status\": \"SS_INVALID_HA\"}]",
                   kNotBack, kInquiry, 0, {1000, 0, 0}},
        // The drive answers the first retry, a tick after the aborted INQUIRY.
        BoundedRow{"InquiryAfterProgrammingAbortedOnce",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"calls\": 1, "
                   "\"status\": \"SS_ABORTED\"}]",
                   kCompletes, kInquiry, 0, {1000}},
        BoundedRow{"InquiryAfterProgrammingErrorEveryTime",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"status\": \"SS_ERR\"}]", kNotBack},
        BoundedRow{"InquiryAfterProgrammingTimedOutEveryTime",
                   "\"faults\": [{\"command\": \"inquiry\", \"from_call\": 4, \"status\": \"SS_ERR\", "
                   "\"ha_stat\": \"HASTAT_TIMEOUT\"}]",
                   kNotBack}),
    [](const ::testing::TestParamInfo<BoundedRow>& row) { return std::string(row.param.name); });

}  // namespace
