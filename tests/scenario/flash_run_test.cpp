// The run as a whole: it is entered once, the drive being updated stays the
// current one whatever the user picks meanwhile, waits move time by their
// ticks, and a completed run answered Yes deletes the manager's file and
// asks the recording system-call fake for a restart (nothing restarts).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "flash_run_support.h"
#include "winapi/winapi.h"

namespace flashtest {
namespace {

vcl::ScriptedAnswer CompletionNo() { return vcl::No(kCompletion, kCompletionCaption); }

// Three 4 KiB chunks for a family D drive on the normal path.
burnkit::ImageParts D3() { return RawParts(0, 12288, 4096, 12288); }

vcl::TControl* Control(const std::string& name) {
  return dynamic_cast<vcl::TControl*>(vcl::Application->MainForm()->FindComponent(name));
}

// The first moment each bar position was set.
std::int64_t FirstAt(const ScenarioResult& r, const std::string& position) {
  for (const auto& c : r.changes) {
    if (c.component == "ProgressBar1" && c.property == "Position" && c.value == position) return c.atMs;
  }
  ADD_FAILURE() << "the bar never stood at " << position;
  return -1;
}

// ---- A run is entered once --------------------------------------------------

// Update's handler called again in the middle of the run (during the wait for
// the drive's return) does nothing: one download, one completion question.
TEST(FlashRunOnce, UpdateClickedAgainDuringTheRunDoesNothing) {
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207"), &image.view);
  run.s.Do(vcl::CallAt(5000, "Update's handler again", [] {
    vcl::TControl* update = Control("bbFlash");
    ASSERT_NE(update, nullptr);
    ASSERT_TRUE(update->OnClick);
    update->OnClick(update);
  }));
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  const Commands one = kChecks + kStopNoDisc + RawChunks(image.view.RawImageRegion, 0, 4096, 3) +
                       Commands{Program(0, 0, 12288)} + kReturn;
  EXPECT_EQ(Sent(r), one) << r;
  EXPECT_EQ(RunBoxes(r), Shown({kCompletionBox})) << r;
  ExpectExit(r, Exit::Completed, *run.closes);
}

// The revision box's gesture (seven clicks) enables Update before a run but
// not during one, so Update cannot be clicked a second time.
TEST(FlashRunOnce, TheRevisionGestureDoesNotEnableUpdateDuringTheRun) {
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207"), &image.view);
  for (int i = 0; i < 7; ++i) run.s.Do(vcl::ClickAt(2000 + 100 * i, "eUpdate"));
  run.s.Do(vcl::ClickAt(3000, "bbFlash"));
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  // The seven clicks reached the box; the second Update click reached nothing.
  int eUpdateClicks = 0;
  for (const auto& a : r.userActions) {
    if (a.action.find("eUpdate") != std::string::npos) {
      EXPECT_TRUE(a.delivered) << a.action;
      ++eUpdateClicks;
    }
  }
  EXPECT_EQ(eUpdateClicks, 7);
  ASSERT_EQ(r.userActions.size(), 10u) << r;  // the call, the first Update, 7 gestures, the second Update
  EXPECT_EQ(r.userActions.back().atMs, 3000);
  EXPECT_FALSE(r.userActions.back().delivered) << r;
  const auto enabled = r.History("bbFlash", "Enabled");
  ASSERT_FALSE(enabled.empty());
  EXPECT_EQ(enabled.back(), "false") << r;
  EXPECT_EQ(std::count(enabled.begin(), enabled.end(), "true"), 1) << "only start-up enables Update; " << r;
  EXPECT_EQ(RunBoxes(r), Shown({kCompletionBox})) << r;
  EXPECT_EQ(aspisim::Drive(0, 0)->ProgramCount(), 1u);
}

// Before a run the same gesture does enable Update, so the check above is not
// vacuous: Update is disabled by hand, the seven clicks enable it again and
// the click on it starts the run.
TEST(FlashRunOnce, TheRevisionGestureEnablesUpdateBeforeARun) {
  OwnedImage image(D3());
  Scenario s;
  s.Image(image.view);
  s.Drives(OneDrive("VNL-207"));
  s.Answer(burnkit::testing::AdministratorYes());
  s.Do(vcl::CallAt(500, "disable Update", [] { Control("bbFlash")->Enabled = false; }));
  for (int i = 0; i < 7; ++i) s.Do(vcl::ClickAt(600 + 10 * i, "eUpdate"));
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  s.Answer(CompletionNo());
  const ScenarioResult r = s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_TRUE(r.userActions.back().delivered) << r;
  EXPECT_EQ(aspisim::Drive(0, 0)->ProgramCount(), 1u);
}

// ---- The drive being updated stays the current one --------------------------

// Two targets; while drive 1 (the first) is waited for, the user picks drive
// 0. The pick is taken back: drive 1 still gets its return commands, the list
// shows drive 1, and drive 0 is updated after it, whole.
TEST(CurrentDriveDuringRun, APickInTheListIsTakenBack) {
  OwnedImage image(D3());
  FlashRun run(Adapter({Device(0, "VNL-207"), Device(1, "VNL-207")}), &image.view);
  run.s.Do(vcl::PickAt(4000, "cbDrv", 0));
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  ASSERT_EQ(r.userActions.size(), 3u) << r;
  EXPECT_TRUE(r.userActions[2].delivered) << r;

  const Commands one = kChecks + kStopNoDisc + RawChunks(image.view.RawImageRegion, 0, 4096, 3) +
                       Commands{Program(0, 0, 12288)} + kReturn;
  Commands expected;
  for (const auto& c : one) expected.push_back("1: " + c);
  for (const auto& c : one) expected.push_back("0: " + c);
  EXPECT_EQ(SentToAll(r), expected) << r;
  // Start-up selected 1 (the run's first target, so the run's selection is no
  // change); the pick moves the list to 0 and is taken back to 1; then the
  // run moves on to 0.
  EXPECT_EQ(r.History("cbDrv", "ItemIndex"), (std::vector<std::string>{"1", "0", "1", "0"})) << r;
  EXPECT_EQ(aspisim::Drive(0, 0)->ProgramCount(), 1u);
  EXPECT_EQ(aspisim::Drive(0, 1)->ProgramCount(), 1u);
}

// A pick before Update chooses nothing: drive 0 (of another family, so no
// target) is picked after start-up, and the run still updates its targets
// 2 and 1 from the end of the list, each whole, and sends drive 0 nothing;
// a run that took its drive from the list's selection would start on drive 0.
TEST(CurrentDriveDuringRun, APickBeforeUpdateChoosesNoDrive) {
  OwnedImage image(D3());
  FlashRun run(Adapter({Device(0, "VNL-207", "\"family\":\"B\""), Device(1, "VNL-207"), Device(2, "VNL-207")}),
               &image.view);
  run.s.Do(vcl::PickAt(500, "cbDrv", 0));
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const auto pick = std::find_if(r.userActions.begin(), r.userActions.end(),
                                 [](const auto& a) { return a.atMs == 500; });
  ASSERT_NE(pick, r.userActions.end()) << r;
  EXPECT_TRUE(pick->delivered) << "the pick reached the list; " << r;

  const Commands one = kChecks + kStopNoDisc + RawChunks(image.view.RawImageRegion, 0, 4096, 3) +
                       Commands{Program(0, 0, 12288)} + kReturn;
  Commands expected;
  for (const auto& c : one) expected.push_back("2: " + c);
  for (const auto& c : one) expected.push_back("1: " + c);
  EXPECT_EQ(SentToAll(r), expected) << r;
  // Start-up showed drive 2; the pick showed 0; the run showed its targets.
  EXPECT_EQ(r.History("cbDrv", "ItemIndex"), (std::vector<std::string>{"2", "0", "2", "1"})) << r;
  EXPECT_EQ(aspisim::Drive(0, 0)->ProgramCount(), 0u);
  ExpectExit(r, Exit::Completed, *run.closes);
}

// ---- Waits ------------------------------------------------------------------

// The default family waits a tick after each chunk, and the return waits ten,
// then one more after the drive's one unit attention: virtual time moves by
// exactly the ticks (the first wait ends at Timer1's next tick, since it runs
// from the window's creation).
TEST(WaitTicks, WaitsMoveTimeByTheirTicks) {
  OwnedImage image(RawParts(0, 12288, 4096, 12288));
  FlashRun run(OneDrive("XQZ-100"), &image.view);
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  // The first chunk goes at the click (1000 ms; the bar stays at 0); the
  // first wait ends at Timer1's next tick.
  const std::int64_t second = FirstAt(r, "5");
  EXPECT_GT(second - 1000, 0);
  EXPECT_LE(second - 1000, 1000);
  EXPECT_EQ(FirstAt(r, "10") - second, 1000);
  EXPECT_EQ(FirstAt(r, "45") - FirstAt(r, "10"), 1000);
  EXPECT_EQ(FirstAt(r, "48") - FirstAt(r, "45"), 10000);
  EXPECT_EQ(FirstAt(r, "60") - FirstAt(r, "48"), 1000);
  // Timer1 is left stopped after each wait.
  ASSERT_TRUE(r.window.has_value());
  EXPECT_FALSE((*r.window)["Timer1"].timerEnabled);
}

// Family A waits five ticks before it finishes; no ProcessMessages spin could
// pass that on the headless toolkit (time moves only while waiting).
TEST(WaitTicks, FamilyAWaitsFiveTicksBeforeItsFinish) {
  OwnedImage image(RawParts(0, 4096, 4096, 4096));
  FlashRun run(OneDrive("GWD-209"), &image.view);
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const std::int64_t chunkAt = 1000;
  const std::int64_t back = FirstAt(r, "48");
  // Five ticks (the first of them maybe short), then ten full ones.
  EXPECT_GT(back - chunkAt, 14000);
  EXPECT_LE(back - chunkAt, 15000);
}

// A drive becoming ready for ever is given the stop loop's bound in ticks.
TEST(WaitTicks, TheStopLoopBoundIsItsTicks) {
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207", "\"disc\":\"becoming_ready\",\"becoming_ready_calls\":1000"), &image.view);
  run.s.Answer(vcl::Ok(kNoStop, vcl::kNullCaption));
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  ASSERT_EQ(r.messageBoxes.size(), 2u) << r;
  EXPECT_GT(r.messageBoxes[1].shownAtMs - 1000, (burnkit::kStopLoopTicks - 1) * 1000);
  EXPECT_LE(r.messageBoxes[1].shownAtMs - 1000, burnkit::kStopLoopTicks * 1000);
}

// ---- The reboot ---------------------------------------------------------------

// The system calls from the release of the manager on.
std::vector<std::string> CallsFromRelease(const ScenarioResult& r) {
  std::vector<std::string> out;
  bool released = false;
  for (const auto& call : r.calls) {
    if (call.name == "FreeLibrary") released = true;
    if (released && call.name != "GetLastError") out.push_back(call.ToString());
  }
  return out;
}

// What loading the manager gave.
std::string ManagerModule(const ScenarioResult& r) {
  for (const auto& call : r.calls) {
    if (call.name == "LoadLibraryA") return call.result;
  }
  return "(never loaded)";
}

struct RebootRow {
  std::string name;
  std::string directory;  // empty: the fake's default
  bool fileThere;
  bool nt;
  friend void PrintTo(const RebootRow& row, std::ostream* out) { *out << row.name; }
};

class Reboot : public ::testing::TestWithParam<RebootRow> {};

TEST_P(Reboot, ReleasesDeletesAndAsksForARestart) {
  const RebootRow& row = GetParam();
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207"), &image.view);
  const std::string directory = row.directory.empty() ? "C:\\Burnkit" : row.directory;
  if (!row.directory.empty()) run.s.System().SetCurrentDirectory(row.directory);
  const std::string path = directory + "\\Wnaspi32.dll";
  if (row.fileThere) run.s.System().AddFile(path);
  // Start-up on that platform looks for the manager elsewhere; the version
  // changes once start-up is done, before Update is clicked.
  winapi::FakeSystemCalls& system = run.s.System();
  if (!row.nt) {
    run.s.Do(vcl::CallAt(998, "another platform",
                         [&system] { system.SetVersion(4, 10, 2222, 1 /* VER_PLATFORM_WIN32_WINDOWS */); }));
  }
  run.s.Answer(vcl::Yes(kCompletion, kCompletionCaption));
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_EQ(RunBoxes(r), Shown({kCompletionBox}));
  ExpectExit(r, Exit::Completed, *run.closes);

  const std::string size = std::to_string(directory.size() + 1);
  std::vector<std::string> expected = {
      "FreeLibrary(" + ManagerModule(r) + ") -> TRUE",
      "GetCurrentDirectoryA(0) -> " + size,
      "GetCurrentDirectoryA(" + size + ") -> " + std::to_string(directory.size()),
      "DeleteFileA(\"" + path + "\") -> " + (row.fileThere ? "TRUE" : "FALSE"),
      "GetVersionExA(148) -> TRUE",
  };
  if (row.nt) {
    expected.insert(expected.end(),
                    {"GetCurrentProcess() -> process", "OpenProcessToken(process, 0x28) -> TRUE",
                     "LookupPrivilegeValueA(null, \"SeShutdownPrivilege\") -> TRUE",
                     "AdjustTokenPrivileges(token, FALSE, {count 1, luid 19, attributes 0x2}, 0, null, null) -> TRUE",
                     "CloseHandle(token) -> TRUE"});
  }
  expected.push_back("ExitWindowsEx(0x6, 0) -> TRUE");
  // The process ends after the run has returned.
  expected.push_back("CloseHandle(mutex#1) -> TRUE");
  EXPECT_EQ(CallsFromRelease(r), expected) << r;
}

INSTANTIATE_TEST_SUITE_P(Rows, Reboot,
                         ::testing::Values(RebootRow{"DefaultDirectoryFileThere", "", true, true},
                                           RebootRow{"DefaultDirectoryNoFile", "", false, true},
                                           RebootRow{"VeryLongDirectory",
                                                     "D:\\" + std::string(3000, 'x') + "\\" + std::string(2000, 'y'),
                                                     true, true},
                                           RebootRow{"NotNtSkipsTheToken", "", true, false}),
                         [](const auto& row) { return row.param.name; });

// Answered No: nothing is deleted and no restart is asked for.
TEST(Reboot, CompletionAnsweredNoEndsOnly) {
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207"), &image.view);
  run.s.System().AddFile("C:\\Burnkit\\Wnaspi32.dll");
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.CallCount("DeleteFileA"), 0);
  EXPECT_EQ(r.CallCount("OpenProcessToken"), 0);
  EXPECT_EQ(r.CallCount("ExitWindowsEx"), 0);
  ExpectExit(r, Exit::Completed, *run.closes);
}

}  // namespace
}  // namespace flashtest

namespace flashtest {
namespace {

// ---- What the run leaves in the settings page --------------------------------

struct PageRow {
  std::string name;
  std::array<std::uint8_t, 3> options;
  std::string page;  // the drive's settings_page configuration
  std::string faults;
  int byte6, byte7;  // the page's bytes afterwards
  std::uint32_t writes;
  friend void PrintTo(const PageRow& row, std::ostream* out) { *out << row.name; }
};

class SettingsPageAfterRun : public ::testing::TestWithParam<PageRow> {};

TEST_P(SettingsPageAfterRun, HoldsTheOptionBytesOnlyWhereTheyWereWritten) {
  const PageRow& row = GetParam();
  OwnedImage image(RawParts(0, 4096, 4096, 4096, row.options));
  FlashRun run(OneDrive("VNL-207", "\"settings_page\":" + row.page + (row.faults.empty() ? "" : "," + row.faults)),
               &image.view);
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const auto* drive = aspisim::Drive(0, 0);
  EXPECT_EQ(drive->SettingsPage()[6], row.byte6);
  EXPECT_EQ(drive->SettingsPage()[7], row.byte7);
  EXPECT_EQ(drive->SettingsPageWrites(), row.writes);
  // The rest of the page went back as it was read: the triple is still the one
  // the drive had.
  const std::array<std::uint8_t, 6> triple = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};
  EXPECT_TRUE(std::equal(triple.begin(), triple.end(), drive->SettingsPage().begin() + 122));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsPageAfterRun,
    ::testing::Values(PageRow{"NoOptions", {0, 0, 0}, R"({"byte6":3,"byte7":"A"})", "", 3, 'A', 0},
                      PageRow{"ByteZeroWritesByteSeven", {'Z', 0, 0}, R"({"byte6":3,"byte7":"N"})", "", 3, 'Z', 1},
                      PageRow{"ByteTwoWritesByteSix", {0, 0, 0x42}, R"({"byte6":3,"byte7":"A"})", "", 0x42, 'A', 1},
                      PageRow{"BothBytes", {'Z', 0, 0x42}, R"({"byte6":3,"byte7":"A"})", "", 0x42, 'Z', 2},
                      PageRow{"ByteTwoAlreadyThere", {0, 0, 0x42}, R"({"byte6":66,"byte7":"A"})", "", 0x42, 'A', 0},
                      PageRow{"FirstReadFailsNothingWritten",
                              {'Z', 0, 0},
                              R"({"byte6":3,"byte7":"A"})",
                              R"("faults":[{"command":"read_settings_page","from_call":2,"calls":1,"sense":[5,36,0]}])",
                              3,
                              'A',
                              0},
                      PageRow{"LastReadFailsByteSixNotWritten",
                              {'Z', 0, 0x42},
                              R"({"byte6":3,"byte7":"A"})",
                              R"("faults":[{"command":"read_settings_page","from_call":3,"calls":1,"sense":[5,36,0]}])",
                              3,
                              'Z',
                              1}),
    [](const auto& row) { return row.param.name; });

// ---- The revision carried from target to target ------------------------------

// Drive 1 (first) reports the image's own revision: the same-FW question.
// Drive 0's revision INQUIRY fails, so the run compares with drive 1's values
// and asks again, although drive 0 itself reports an older revision.
TEST(RevisionAcrossTargets, AFailedInquiryKeepsThePreviousTargetsRevision) {
  OwnedImage image(D3());
  FlashRun run(
      Adapter(
          {Device(0, "VNL-207",
                  R"("revision":"DK70","faults":[{"command":"inquiry","from_call":3,"calls":1,"status":"SS_ERR"}])"),
           Device(1, "VNL-207", R"("revision":"DK73")")}),
      &image.view);
  run.s.Answer(vcl::Yes(kSame, "Burnkit"));
  run.s.Answer(vcl::Yes(kSame, "Burnkit"));
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  const Box same{kSame, std::string("Burnkit"), 0x44};
  EXPECT_EQ(RunBoxes(r), Shown({same, same, kCompletionBox})) << r;
  EXPECT_EQ(Sent(r, 0, 0)[3], "inquiry(36) -> status 4");
  EXPECT_EQ(aspisim::Drive(0, 0)->ProgramCount(), 1u);
  EXPECT_EQ(aspisim::Drive(0, 1)->ProgramCount(), 1u);
}

// Answered No on the second target: the first stays updated, the second is
// not touched, and the run ends with the system menu back.
TEST(RevisionAcrossTargets, NoOnTheSecondTargetEndsTheRun) {
  OwnedImage image(D3());
  FlashRun run(Adapter({Device(0, "VNL-207", R"("revision":"DK75")"), Device(1, "VNL-207")}), &image.view);
  run.s.Answer(vcl::No(kOlder, "Burnkit"));
  const ScenarioResult r = run.s.Run();
  const Box older{kOlder, std::string("Burnkit"), 0x44};
  EXPECT_EQ(RunBoxes(r), Shown({older})) << r;
  ExpectExit(r, Exit::AbortRun, *run.closes);
  EXPECT_EQ(aspisim::Drive(0, 1)->ProgramCount(), 1u);
  EXPECT_EQ(aspisim::Drive(0, 0)->ProgramCount(), 0u);
  EXPECT_EQ(Sent(r, 0, 0), kChecks);
}

}  // namespace
}  // namespace flashtest

namespace flashtest {
namespace {

// The drive's line after its return is its new INQUIRY text, cut at a zero
// byte inside it.
TEST(DriveLineAfterReturn, AZeroByteShortensTheLine) {
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207", R"("revision_after_update":"D\u000079")"), &image.view);
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  ASSERT_TRUE(r.window.has_value());
  EXPECT_EQ((*r.window)["cbDrv"].items, std::vector<std::string>{"ZOV     DVD-RW VNL-207  D"});
  EXPECT_EQ((*r.window)["cbDrv"].itemIndex, 0);
}

// INQUIRY answered with CHECK CONDITION after programming: the drive is
// back and the run goes on, but its line keeps the text it had, since the
// drive gave no INQUIRY data to show.
TEST(DriveLineAfterReturn, AnInquiryAnsweredWithAnErrorLeavesTheLine) {
  OwnedImage image(D3());
  FlashRun run(OneDrive("VNL-207", R"("faults":[{"command":"inquiry","from_call":4,"sense":[5,36,0]}])"), &image.view);
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.BoxTexts(), (std::vector<std::string>{burnkit::testing::kAdministratorPrompt, kCompletion})) << r;
  ASSERT_TRUE(r.window.has_value());
  EXPECT_EQ((*r.window)["cbDrv"].items, std::vector<std::string>{"ZOV     DVD-RW VNL-207  DK70"});
}

// INQUIRY answered only on a retry: the line keeps the text it had.
TEST(DriveLineAfterReturn, ARetriedInquiryLeavesTheLine) {
  OwnedImage image(D3());
  FlashRun run(
      OneDrive("VNL-207", R"("faults":[{"command":"inquiry","from_call":4,"calls":1,"status":"SS_INVALID_HA"}])"),
      &image.view);
  run.s.Answer(CompletionNo());
  const ScenarioResult r = run.s.Run();
  ASSERT_EQ(r.failure, "") << r;
  ASSERT_TRUE(r.window.has_value());
  EXPECT_EQ((*r.window)["cbDrv"].items, std::vector<std::string>{"ZOV     DVD-RW VNL-207  DK70"});
  EXPECT_EQ(aspisim::Drive(0, 0)->Revision(), "DK73");
}

}  // namespace
}  // namespace flashtest

namespace flashtest {
namespace {

// ---- A manager without the residual byte count --------------------------------

// The same drive behind an adapter that does not report how many bytes a
// command moved: the whole update goes as behind one that does, every read
// sent twice (a read that failed at its first sending once), every write once
// with the same bytes, and the flash ends up the same.
TEST(ManagerWithoutTheCount, AnUpdateSendsTheSameWritesAndEveryReadTwice) {
  OwnedImage image(D3());
  struct Outcome {
    std::vector<aspisim::TraceEntry> commands;
    std::uint64_t flash = 0;
  };
  auto update = [&](bool reportsCount) {
    const std::string json = std::string(R"({"adapters":[{"reports_residual_count":)") +
                             (reportsCount ? "true" : "false") + R"(,"devices":[)" + Device(0, "VNL-207") + "]}]}";
    FlashRun run(json, &image.view);
    run.s.Answer(CompletionNo());
    const ScenarioResult r = run.s.Run();
    EXPECT_EQ(r.failure, "") << r;
    EXPECT_EQ(r.BoxTexts(), (std::vector<std::string>{burnkit::testing::kAdministratorPrompt, kCompletion})) << r;
    ExpectExit(r, Exit::Completed, *run.closes);
    Outcome outcome;
    for (const auto& e : r.trace)
      if (e.kind == aspisim::TraceKind::Exec) outcome.commands.push_back(e);
    outcome.flash = aspisim::Drive(0, 0)->FlashDigest(0, 12288);
    return outcome;
  };
  const Outcome counted = update(true);
  const Outcome unknown = update(false);
  std::vector<std::string> expected, sent;
  for (const auto& e : counted.commands) {
    expected.push_back(Render(e));
    if ((e.flags & SRB_DIR_IN) != 0 && e.status == SS_COMP) expected.push_back(Render(e));
  }
  for (const auto& e : unknown.commands) sent.push_back(Render(e));
  EXPECT_EQ(sent, expected);
  EXPECT_GT(std::count_if(sent.begin(), sent.end(), [](const std::string& c) { return c.starts_with("write_memory"); }),
            0);
  EXPECT_EQ(unknown.flash, counted.flash);
  // Asked for the count only where the manager said it reports it.
  for (const auto& e : unknown.commands) EXPECT_EQ(e.flags & SRB_ENABLE_RESIDUAL_COUNT, 0) << Render(e);
}

}  // namespace
}  // namespace flashtest
