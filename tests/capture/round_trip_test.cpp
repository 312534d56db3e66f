// A capture replayed: the simulator's own drive sets captured through the
// simulated manager, the capture run as a configuration of its own, and the
// program's start-up on the replay equal to its start-up on the original, byte
// for byte (the manager's trace, the window, the boxes, start-up's decisions).
// The scenario tests' drive sets take the same road in
// scenario_sets_round_trip_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture_harness.h"

namespace burnkit::testing {
namespace {

// Copies the whole file through its stream buffer; a file that yields no characters gives an empty
// string.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Round-trips every .json file directly inside SIM_EXAMPLES_DIR, skipping other extensions and not
// entering subdirectories. directory_iterator throws if the directory cannot be opened, and gtest
// reports that as a failure of this test.
TEST(CaptureRoundTrip, EveryExampleConfiguration) {
  // The count keeps a directory with no .json files from passing with no checks run.
  int examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SIM_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    // The trace is scoped to one loop pass, so each failure names the file being checked;
    // iteration order is unspecified.
    SCOPED_TRACE(entry.path().string());
    ++examples;
    ExpectRoundTrip(ReadFile(entry.path()));
  }
  EXPECT_GT(examples, 0) << "no example found in " << SIM_EXAMPLES_DIR;
}

// An empty string runs the capture on the simulator's built-in default set.
TEST(CaptureRoundTrip, TheBuiltInDefaultSet) { ExpectRoundTrip(""); }

// Drive sets made to take the capture where it is easiest to go wrong: every
// way a drive can refuse or fail a read, at every call start-up makes, and the
// answers that lie outside what the program expects.
struct Set {
  // The name becomes the test's suffix, so it must be unique in kSets and made of letters and
  // digits only.
  const char* name;
  // A whole simulator configuration, passed unchanged to ExpectRoundTrip.
  std::string json;
};

// Keys must start with a comma. For example OneDrive(R"(,"flash_size":0)") gives
// {"adapters":[{"devices":[{"target":0,"flash_size":0}]}]}, and empty keys give a bare device at
// target 0.
std::string OneDrive(const std::string& keys) { return R"({"adapters":[{"devices":[{"target":0)" + keys + "}]}]}"; }

// Each set costs one capture and two start-ups. Sets holding never_completes and no
// completion_delay_us get the harness's 20 ms limit, as IdentificationNeverCompletes and
// SecondDriveInfoNeverCompletes do.
const Set kSets[] = {
    {"LoaderThatAnswersIdentity",
     OneDrive(R"(,"loader_state":true,"loader_answers_identity":true,"revision":"BOOT","flash_size":1048576)")},
    {"LoaderWithAnotherFlashSize", OneDrive(R"(,"loader_state":true,"flash_size":4194304)")},
    {"ShortSettingsPage", OneDrive(R"(,"settings_page_length":64,"settings_page":{"triple":[0,0,0,0,0,0]})")},
    {"LongSettingsPage", OneDrive(R"(,"settings_page_length":200)")},
    {"EmptySettingsPage", OneDrive(R"(,"settings_page_length":0)")},
    {"VersionBlockBeyondTheImage", OneDrive(R"(,"version_block_offset":16777215)")},
    {"TextsWithZeroQuoteAndControlBytes",
     OneDrive(R"(,"vendor":"Z\"O\\V\u0001","product":"\u0000DVD","revision":"D\tK7","model":"AB\u0000CD","family":"\u0000")")},
    {"AnotherFamilyAndModel", OneDrive(R"(,"family":"K","model":"GWD-209","revision":"KK10")")},
    {"PageWithEveryByte", OneDrive(R"(,"settings_page":{"bytes":[)" + [] {
       std::string bytes;
       // Byte i is (i * 37 + 11) mod 256. Because 37 is odd and so shares no factor with 256, the
       // 128 values are all distinct: byte 0 is 11, byte 1 is 48, byte 7 is 270 mod 256 = 14.
       for (int i = 0; i < 128; ++i) bytes += (i ? "," : "") + std::to_string((i * 37 + 11) % 256);
       return bytes;
     }() + "]}")},
    {"RefusesEveryIdentityCommand",
     OneDrive(R"(,"faults":[{"command":"read_drive_info","sense":[5,32,0]},{"command":"read_identification","sense":[5,32,0]},)"
              R"({"command":"read_settings_page","sense":[5,32,0]},{"command":"read_flash_size","sense":[5,32,0]}])")},
    {"InquiryFailsOnlyItsSecondCall", OneDrive(R"(,"faults":[{"command":"inquiry","from_call":2,"calls":1,"status":"SS_ERR"}])")},
    {"DriveInfoFailsOnlyItsFirstCall",
     OneDrive(R"(,"faults":[{"command":"read_drive_info","from_call":1,"calls":1,"sense_bytes":[112,0,38,0,0,0,0,10,0,0,0,0,41,0,0,0,0,0]}])")},
    {"IdentificationFailsItsSecondCall",
     OneDrive(R"(,"faults":[{"command":"read_identification","from_call":2,"status":"SS_ERR","ha_stat":"HASTAT_TIMEOUT"}])")},
    {"SettingsPageWithABusyTarget",
     OneDrive(R"(,"faults":[{"command":"read_settings_page","status":"SS_ERR","targ_stat":"STATUS_BUSY"}])")},
    {"SenseWithAHostStatus", OneDrive(R"(,"faults":[{"command":"read_identification","sense":[6,41,0],"ha_stat":34}])")},
    {"StopsAnsweringAtItsFirstInquiry",
     OneDrive(R"(,"stop_answering":{"command":"inquiry","from_call":1,"status":"SS_ERR","ha_stat":"HASTAT_TIMEOUT"})")},
    {"StopsAnsweringAtItsSecondInquiry",
     OneDrive(R"(,"stop_answering":{"command":"inquiry","from_call":2,"status":"SS_NO_DEVICE","ha_stat":"HASTAT_SEL_TO"})")},
    {"StopsAnsweringAtIdentification",
     OneDrive(R"(,"stop_answering":{"command":"read_identification","from_call":1,"sense":[2,4,1]})")},
    {"StopsAnsweringAtTheSettingsPage",
     OneDrive(R"(,"stop_answering":{"command":"read_settings_page","from_call":1,"status":"SS_ABORTED"})")},
    {"IdentificationNeverCompletes",
     OneDrive(R"(,"faults":[{"command":"read_identification","from_call":1,"calls":1,"never_completes":true}])")},
    {"SecondDriveInfoNeverCompletes",
     R"({"adapters":[{"devices":[{"target":0},{"target":1,"faults":[{"command":"read_drive_info","from_call":2,"never_completes":true}]},{"target":2,"revision":"DK71"}]}]})"},
    {"NoAdapterAtAll", R"({"adapters":[]})"},
    {"ManagerSaysNoAspi", R"({"adapters":[{"devices":[{"target":0}]}],"support_info":{"status":"SS_NO_ASPI"}})"},
    {"ManagerCountsMoreAdaptersThanItHas", R"({"adapters":[{"devices":[{"target":1}]}],"support_info":{"count":3}})"},
    {"AdaptersWithOtherTargetCounts",
     R"({"adapters":[{"max_targets":3,"devices":[{"target":2},{"target":5}]},{"max_targets":0,"devices":[{"target":7,"type":1}]}]})"},
    {"NineDrives", [] {
       std::string devices;
       // Targets 0 through 8 on a single adapter whose max_targets is 16, each device given only
       // its target.
       for (int t = 0; t < 9; ++t) devices += std::string(t ? "," : "") + R"({"target":)" + std::to_string(t) + "}";
       return R"({"adapters":[{"max_targets":16,"devices":[)" + devices + "]}]}";
     }()},
    {"DevicesThatAreNotDrives",
     R"({"adapters":[{"devices":[{"target":0,"type":0},{"target":1,"type":1,"vendor":"TAPE"},{"target":3},{"target":4,"lun":1}]}]})"},
    {"DelayedAnswersBesideAPromptOne",
     R"({"adapters":[{"devices":[{"target":0,"completion_delay_us":2000},{"target":1,"revision":"DK60"}]}]})"},
    // Answers that end with GOOD but move fewer bytes than asked: the
    // program takes each for a failed command, and so must the replay.
    {"SettingsPageAnsweredShort", OneDrive(R"(,"faults":[{"command":"read_settings_page","short_answer":100}])")},
    {"InquiryShortOnlyOnItsSecondCall",
     OneDrive(R"(,"faults":[{"command":"inquiry","from_call":2,"calls":1,"short_answer":20}])")},
    {"DriveInfoAnsweredShort", OneDrive(R"(,"faults":[{"command":"read_drive_info","short_answer":49}])")},
    {"IdentificationAnsweredWithNothing", OneDrive(R"(,"faults":[{"command":"read_identification","short_answer":0}])")},
    {"FlashSizeShortOnceThenWhole",
     OneDrive(R"(,"faults":[{"command":"read_flash_size","from_call":1,"calls":1,"short_answer":2}])")},
    {"LongSettingsPageAnsweredShortAboveTheKeptBytes",
     OneDrive(R"(,"settings_page_length":200,"faults":[{"command":"read_settings_page","short_answer":150}])")},
    {"LongSettingsPageAnsweredShortBelowTheKeptBytes",
     OneDrive(R"(,"settings_page_length":200,"faults":[{"command":"read_settings_page","short_answer":90}])")},
    {"EveryThirdCommandShort", OneDrive(R"(,"faults":[{"command":"any","from_call":3,"calls":1,"short_answer":10}])")},
    {"TwoDrivesOneRefusingDriveInfo",
     R"({"adapters":[{"devices":[{"target":0,"faults":[{"command":"read_drive_info","sense":[5,32,0]}]},{"target":1}]}]})"},
};

// Prints a set by its name alone, so gtest's messages do not carry the whole JSON.
void PrintTo(const Set& set, std::ostream* out) { *out << set.name; }

class CaptureRoundTripOf : public ::testing::TestWithParam<Set> {};

// Each set runs the full round trip.
TEST_P(CaptureRoundTripOf, StartsUpAsTheOriginal) { ExpectRoundTrip(GetParam().json); }

// The generator gives names such as Sets/CaptureRoundTripOf.StartsUpAsTheOriginal/NoAdapterAtAll.
INSTANTIATE_TEST_SUITE_P(Sets, CaptureRoundTripOf, ::testing::ValuesIn(kSets),
                         [](const ::testing::TestParamInfo<Set>& set) { return std::string(set.param.name); });

}  // namespace
}  // namespace burnkit::testing
