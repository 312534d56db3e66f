// Sleep and shutdown are held off while a run writes drives: taken when
// Update starts the run, let go on every way the run ends, never during
// start-up, and nothing is left held when the program has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/simulated_drives.h"
#include "winapi/shutdown_inhibitor.h"

namespace {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;

// The completion box's exact text; rows answer it by this text together with the caption "Burnkit
// ".
constexpr char kCompletion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";

// One way a run can end: the drives it runs on, the answers to the boxes that follow the
// administrator question, and the call that must come after the release.
struct InhibitRow {
  const char* name;
  std::string drives;  // the simulator's JSON; empty: the default drive
  std::vector<vcl::ScriptedAnswer> answers;
  // The call that must come after the lock was let go (empty: none to check).
  const char* releasedBefore;
};

std::ostream& operator<<(std::ostream& out, const InhibitRow& row) { return out << row.name; }

class RunHoldsShutdownOff : public ::testing::TestWithParam<InhibitRow> {};

// Each row starts from the same script (administrator question answered yes, the row's answers,
// Update clicked at 1000 ms), so rows differ only in their drives and boxes.
TEST_P(RunHoldsShutdownOff, FromTheRunsStartToItsEnd) {
  const InhibitRow& row = GetParam();
  Scenario s;
  s.Drives(row.drives);
  s.Answer(burnkit::testing::AdministratorYes());
  s.Answers(row.answers);
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  const ScenarioResult r = s.Run();
  ASSERT_EQ(r.failure, "") << r;

  // Gives the index of the first call with that name; a name never called gives callNames.size(),
  // which sorts after every recorded call.
  const auto at = [&](const std::string& name) {
    return std::find(r.callNames.begin(), r.callNames.end(), name) - r.callNames.begin();
  };
  // Exactly one take and one release, and the simulated system holds nothing once the program has
  // ended.
  ASSERT_EQ(r.CallCount("InhibitShutdown"), 1) << r;
  EXPECT_EQ(r.CallCount("ReleaseShutdownInhibition"), 1) << r;
  EXPECT_EQ(s.System().HeldShutdownInhibitions(), 0);
  // LoadLibraryA serves as the start-up marker here: the take must come after it.
  EXPECT_GT(at("InhibitShutdown"), at("LoadLibraryA")) << "taken by the run, not at start-up";
  EXPECT_LT(at("InhibitShutdown"), at("ReleaseShutdownInhibition"));
  const std::vector<std::string> expectedArgs = {"\"" + std::string(winapi::kInhibitorWho) + "\"",
                                                 "\"" + std::string(winapi::kInhibitorWhy) + "\""};
  for (const auto& call : r.calls) {
    if (call.name == "InhibitShutdown") {
      EXPECT_EQ(call.args, expectedArgs);
    }
  }
  // An empty releasedBefore skips this check; otherwise the release must precede the first call of
  // that name, such as FreeLibrary or ExitWindowsEx.
  if (*row.releasedBefore != '\0') {
    EXPECT_LT(at("ReleaseShutdownInhibition"), at(row.releasedBefore)) << r;
  }
}

// Two rows end in success and differ only in the answer to the restart question; the other four
// reach a failure box through a fault, a settings-page byte or a drive family set in the
// simulator's JSON, and each acknowledges one OK box.
INSTANTIATE_TEST_SUITE_P(
    FlashRun, RunHoldsShutdownOff,
    ::testing::Values(
        InhibitRow{"UpdatedAndTheRestartDeclined", "", {vcl::No(kCompletion, "Burnkit ")}, "FreeLibrary"},
        InhibitRow{"UpdatedAndTheRestartAccepted", "", {vcl::Yes(kCompletion, "Burnkit ")}, "ExitWindowsEx"},
        InhibitRow{"AChunkFails",
                   R"({"adapters": [{"devices": [{"target": 0, "faults": [{"command": "write_memory", "from_call": 3,
                       "sense": [3, 12, 0]}]}]}]})",
                   {vcl::Ok("Error 911!\nPlease contact your vendor!", vcl::kNullCaption)},
                   ""},
        InhibitRow{"ProgrammingIsRefused",
                   R"({"adapters": [{"devices": [{"target": 0, "faults": [{"command": "program_flash",
                       "sense": [5, 36, 0]}]}]}]})",
                   {vcl::Ok("Error 972!!!\nPlease contact your vendor immediately!", vcl::kNullCaption)},
                   ""},
        InhibitRow{"TheDriveRefusesTheImage",
                   R"({"adapters": [{"devices": [{"target": 0, "settings_page": {"byte7": "N"}}]}]})",
                   {vcl::Ok("FW does not match with device !!", "Burnkit")},
                   ""},
        InhibitRow{"NoTargetAtAll",
                   R"({"adapters": [{"devices": [{"target": 0, "family": "K"}]}]})",
                   {vcl::Ok("The device does not match with this FW !!! ", vcl::kNullCaption)},
                   ""}),
    [](const auto& row) { return std::string(row.param.name); });

// With the inhibitor unavailable, InhibitShutdown is still called once, but nothing is released,
// and the completion box still shows last.
TEST(FlashRunInhibit, WithoutLogindTheRunGoesOnAndHoldsNothing) {
  Scenario s;
  s.System().SetShutdownInhibitorAvailable(false);
  s.Drives();
  s.Answer(burnkit::testing::AdministratorYes());
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  const ScenarioResult r = s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.CallCount("InhibitShutdown"), 1);
  EXPECT_EQ(r.CallCount("ReleaseShutdownInhibition"), 0) << "nothing was held, nothing to let go";
  EXPECT_EQ(r.BoxTexts().back(), kCompletion) << "the update went on";
}

}  // namespace
