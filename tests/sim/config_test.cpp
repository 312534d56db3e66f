// Configuration: what is accepted, what is refused with a message naming the
// place, and that a refused configuration leaves no adapter to use.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "sim_client.h"

namespace aspisim::test {
namespace {

// Wraps extra keys into one adapter holding one device at target 0: Device(R"("lun": 8)") gives
// {"adapters": [{"devices": [{"target": 0, "lun": 8}]}]}. The keys must not be empty, or the
// leftover comma would make the JSON invalid.
std::string Device(const std::string& keys) { return R"({"adapters": [{"devices": [{"target": 0, )" + keys + "}]}]}"; }

// Puts one fault object with the given keys into that device's "faults" array, so its errors are
// placed at adapters[0].devices[0].faults[0].
std::string Fault(const std::string& keys) { return Device(R"("faults": [{)" + keys + "}]"); }

struct BadCase {
  std::string json;
  // Matched as a substring of the error, so a case may give only the tail of the place or the
  // start of the message.
  std::string message;  // expected to appear in the error text
};

// Checks each way the program could still find an adapter after a refused configuration: a
// support-info count of 0 with a status other than SS_COMP, SS_INVALID_HA for an adapter inquiry,
// and SS_INVALID_HA for a command sent to the client's default address.
void ExpectNoAdapter() {
  const std::uint32_t info = aspisim::GetASPI32SupportInfo();
  EXPECT_EQ(info & 0xFFu, 0u);
  EXPECT_NE((info >> 8) & 0xFFu, SS_COMP);
  SRB_HAInquiry inquiry{};
  inquiry.SRB_Cmd = SC_HA_INQUIRY;
  // The inquiry record is zero-initialized, so it asks about adapter 0.
  EXPECT_EQ(aspisim::SendASPI32Command(&inquiry), SS_INVALID_HA);
  Client client;
  EXPECT_EQ(client.Send(cmd::Inquiry()), SS_INVALID_HA);
}

class BadConfig : public SimTest, public testing::WithParamInterface<BadCase> {};

TEST_P(BadConfig, IsRefusedWithAMessageAndLeavesNoAdapter) {
  // Configure returns the error text, empty on success; the expected message must appear in it,
  // and whatever was configured before must be gone.
  const std::string error = aspisim::Configure(GetParam().json);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << "error: " << error;
  ExpectNoAdapter();
}

// "1" followed by ",1" 128 times makes 129 bytes, one more than the settings page's "bytes" entry
// may hold; the expected message quotes only the first 20 and then "...".
const std::string k129Bytes = [] {
  std::string bytes = "1";
  for (int i = 1; i < 129; ++i) bytes += ",1";
  return bytes;
}();

// Targets 0 to 32 give 33 devices on one adapter, one past the limit of 32, so devices[32] is the
// one named.
const std::string k33Devices = [] {
  std::string devices;
  for (int i = 0; i < 33; ++i) devices += (i ? "," : "") + std::string(R"({"target": )") + std::to_string(i) + "}";
  return R"({"adapters": [{"devices": [)" + devices + "]}]}";
}();

// Each case below runs through the same test: it must be refused with its message and leave no
// adapter.
INSTANTIATE_TEST_SUITE_P(
    Config, BadConfig,
    testing::Values(
        // Not JSON, or not the right shape.
        BadCase{"{", "invalid JSON"}, BadCase{"", "invalid JSON"},
        BadCase{R"({"adapters": []} trailing)", "invalid JSON"},
        BadCase{"[]", "configuration: expected an object"},
        BadCase{"{}", "needs \"adapters\""},
        BadCase{R"({"adapters": 5})", "adapters: expected an array, found 5"},
        BadCase{R"({"adapters": [7]})", "adapters[0]: expected an object"},
        BadCase{Device(R"("disc": "present", "disc": "absent")"), "key \"disc\" appears twice in one object"},
        BadCase{R"({"adapters": [], "adapters": []})", "key \"adapters\" appears twice"},
        // Unknown keys anywhere: typos must not pass silently.
        BadCase{R"({"adapters": [], "adaptors": []})", "configuration: unknown key \"adaptors\""},
        BadCase{R"({"adapters": [{"max_target": 8}]})", "adapters[0]: unknown key \"max_target\""},
        BadCase{Device(R"("vendr": "ZOV")"), "adapters[0].devices[0]: unknown key \"vendr\""},
        BadCase{Device(R"("restart": {"unit_attentions": 2})"), "devices[0].restart: unknown key \"unit_attentions\""},
        BadCase{Device(R"("settings_page": {"byte8": 1})"), "settings_page: unknown key \"byte8\""},
        BadCase{Fault(R"("command": "inquiry", "status": 2, "form_call": 2)"), "faults[0]: unknown key \"form_call\""},
        BadCase{R"({"adapters": [], "support_info": {"counts": 1}})", "support_info: unknown key \"counts\""},
        // What the person wrote is quoted, so that it never reads as the message.
        BadCase{R"({"unexpected value: ap=ers": ["command"]})",
                R"(configuration: unknown key "unexpected value: ap=ers")"},
        BadCase{R"({"adapters": [], "say \"hi\"\n": 1})", R"(configuration: unknown key "say \"hi\"\n")"},
        // Wrong types.
        BadCase{Device(R"("lun": "0")"), "devices[0].lun: expected a whole number, found \"0\""},
        BadCase{Device(R"("lun": 1.5)"), "devices[0].lun: expected a whole number, found 1.5"},
        BadCase{Device(R"("lun": true)"), "devices[0].lun: expected a whole number, found true"},
        BadCase{Device(R"("loader_state": "yes")"), "loader_state: expected true or false, found \"yes\""},
        BadCase{Device(R"("vendor": 5)"), "vendor: expected a text, found 5"},
        BadCase{Device(R"("faults": {})"), "faults: expected an array, found {}"},
        BadCase{Device(R"("comment": 5)"), "comment: a comment must be a text, found 5"},
        // Out of range.
        BadCase{R"({"adapters": [{"devices": [{"target": 256}]}]})", "target: must lie between 0 and 255, found 256"},
        BadCase{R"({"adapters": [{"devices": [{"target": -1}]}]})", "target: must not be negative, found -1"},
        BadCase{Device(R"("lun": 8)"), "lun: must lie between 0 and 7, found 8"},
        BadCase{Device(R"("type": 32)"), "type: must lie between 0 and 31"},
        BadCase{Device(R"("version_block_offset": 16777216)"), "version_block_offset: must lie between"},
        BadCase{Device(R"("settings_page_length": 65536)"), "settings_page_length: must lie between"},
        BadCase{Device(R"("flash_size": 4294967296)"), "flash_size: must lie between"},
        BadCase{Device(R"("completion_delay_us": 100001)"), "completion_delay_us: must lie between 0 and 100000"},
        BadCase{Device(R"("command_delays_ms": {"program_flash": 3600001})"),
                "command_delays_ms.program_flash: must lie between 0 and 3600000, found 3600001"},
        BadCase{Device(R"("command_delays_ms": {"any": -1})"), "command_delays_ms.any: must not be negative, found -1"},
        BadCase{Device(R"("command_delays_ms": {"programflash": 10})"),
                "command_delays_ms: unknown command \"programflash\""},
        BadCase{Device(R"("command_delays_ms": {"unexpected value: x": 10})"),
                R"(command_delays_ms: unknown command "unexpected value: x")"},
        BadCase{Device(R"("command_delays_ms": {"inquiry": "10"})"),
                "command_delays_ms.inquiry: expected a whole number, found \"10\""},
        BadCase{Device(R"("command_delays_ms": [10])"), "command_delays_ms: expected an object, found [10]"},
        BadCase{R"({"adapters": [{"max_targets": 256}]})", "max_targets: must lie between 0 and 255"},
        BadCase{R"({"adapters": [], "support_info": {"count": 300}})", "support_info.count: must lie between"},
        // Texts longer than their fields.
        BadCase{Device(R"("vendor": "ZOVZOVZOV")"), "vendor: \"ZOVZOVZOV\" is 9 bytes, longer than its 8-byte field"},
        BadCase{Device(R"("product": "DVD-RW VNL-207XYZ")"), "product: \"DVD-RW VNL-207XYZ\" is 17 bytes, longer than its 16-byte"},
        BadCase{Device(R"("revision": "DK700")"), "revision: \"DK700\" is 5 bytes"},
        BadCase{Device(R"("revision_after_update": "DK7301")"), "revision_after_update: \"DK7301\" is 6 bytes"},
        BadCase{Device(R"("model": "VNL-2077")"), "model: \"VNL-2077\" is 8 bytes, longer than its 7-byte field"},
        BadCase{R"({"adapters": [{"identifier": "12345678901234567"}]})", "identifier: \"12345678901234567\" is 17 bytes"},
        BadCase{Device(R"("family": "DK")"), "family: the family letter is exactly one character, found \"DK\""},
        BadCase{Device(R"("family": "")"), "family: the family letter is exactly one character, found \"\""},
        // Settings page.
        BadCase{Device(R"("settings_page": {"triple": [1, 2, 3]})"), "triple: needs exactly 6 bytes, found 3 in [1,2,3]"},
        BadCase{Device(R"("settings_page": {"byte7": "AB"})"), "byte7: a byte given as text must be exactly one character, found \"AB\""},
        BadCase{Device(R"("settings_page": {"byte6": 256})"), "byte6: must lie between 0 and 255"},
        BadCase{Device(R"("settings_page": {"bytes": [)" + k129Bytes + "]}"),
                "bytes: holds at most 128 bytes, found 129 in [1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1..."},
        // Readiness and restart.
        BadCase{Device(R"("disc": "maybe")"), "disc: expected \"present\", \"absent\" or \"becoming_ready\", found \"maybe\""},
        BadCase{Device(R"("becoming_ready_calls": 2)"), "becoming_ready_calls: only a \"becoming_ready\" disc"},
        BadCase{Device(R"("restart": {"unit_attention": "often"})"), "unit_attention: expected a whole number or \"forever\", found \"often\""},
        BadCase{Device(R"("restart": {"not_ready": 1000001})"), "not_ready: must lie between 0 and 1000000"},
        // Faults.
        BadCase{Fault(R"("status": 2)"), "faults[0]: needs a \"command\""},
        BadCase{Fault(R"("command": "write_memry", "status": 2)"), "command: unknown command \"write_memry\""},
        BadCase{Fault(R"("command": "inquiry")"), "faults[0]: needs exactly one of"},
        BadCase{Fault(R"("command": "inquiry", "status": 2, "sense": [5, 36, 0])"), "needs exactly one of"},
        BadCase{Fault(R"("command": "inquiry", "status": "SS_COMP")"), "other than SS_PENDING and SS_COMP, found \"SS_COMP\""},
        BadCase{Fault(R"("command": "inquiry", "status": 0)"), "other than SS_PENDING and SS_COMP, found 0"},
        BadCase{Fault(R"("command": "inquiry", "status": "SS_BROKEN")"), "status: unknown name \"SS_BROKEN\""},
        BadCase{Fault(R"("command": "inquiry", "sense": [5, 36])"), "sense: needs exactly 3 bytes, found 2 in [5,36]"},
        BadCase{Fault(R"("command": "inquiry", "sense_bytes": [112])"), "sense_bytes: needs exactly 18 bytes"},
        BadCase{Fault(R"("command": "inquiry", "status": 2, "calls": 0)"), "calls: must lie between 1 and"},
        BadCase{Fault(R"("command": "inquiry", "status": 2, "from_call": 0)"), "from_call: must lie between 1"},
        BadCase{Fault(R"("command": "inquiry", "sense": [5, 36, 0], "targ_stat": 2)"),
                "targ_stat: only a \"status\" failure"},
        BadCase{Fault(R"("command": "inquiry", "never_completes": false)"), "never_completes: can only be true"},
        BadCase{Fault(R"("command": "program_flash", "sense": [3, 12, 0], "carried_out": true)"),
                "carried_out: only a \"status\" failure"},
        BadCase{Fault(R"("command": "program_flash", "status": 4, "carried_out": 1)"),
                "carried_out: expected true or false"},
        BadCase{Device(R"("stop_answering": {"command": "write_memory", "status": 4, "carried_out": true})"),
                "stop_answering: unknown key \"carried_out\""},
        BadCase{Device(R"("stop_answering": {"command": "write_memory"})"), "stop_answering: needs exactly one of"},
        // Addresses and sizes.
        BadCase{R"({"adapters": [{"devices": [{"lun": 0}]}]})", "devices[0]: needs a \"target\" id"},
        BadCase{R"({"adapters": [{"devices": [{"target": 1}, {"target": 1}]}]})",
                "devices[1]: target 1 LUN 0 is already taken"},
        BadCase{k33Devices, "devices[32]: at most 32 devices in all"}));

using ConfigTest = SimTest;

// Comment keys at the top level, in an adapter, in a device, in its restart object and in a fault,
// all in one configuration.
TEST_F(ConfigTest, CommentsAreAllowedEverywhere) {
  Use(R"({"comment": "top", "adapters": [{"comment": "ha", "devices": [{"comment": "drive", "target": 0,
          "restart": {"comment": "r"}, "faults": [{"comment": "f", "command": "any", "status": 4}]}]}]})");
}

TEST_F(ConfigTest, LeftOutKeysTakeTheDefaultDrivesValues) {
  // The drive at adapter 0, target 0 of the default setup, captured before Use replaces it, is the
  // reference for every key left out.
  const DeviceConfig builtIn = DriveAt().Config();
  const auto builtInInquiry = DriveAt().InquiryData();
  // A device that gives only its target must take every other value from that default drive.
  Use(R"({"adapters": [{"devices": [{"target": 5}]}]})");
  const SimulatedDrive& drive = DriveAt(0, 5);
  EXPECT_EQ(drive.InquiryData(), builtInInquiry);
  EXPECT_EQ(drive.SettingsPage(), builtIn.settingsPage);
  const DeviceConfig& config = drive.Config();
  EXPECT_EQ(config.type, builtIn.type);
  EXPECT_EQ(config.family, builtIn.family);
  EXPECT_EQ(config.model, builtIn.model);
  EXPECT_EQ(config.revisionAfterUpdate, builtIn.revisionAfterUpdate);
  EXPECT_EQ(config.versionBlockOffset, builtIn.versionBlockOffset);
  EXPECT_EQ(config.settingsPageLength, builtIn.settingsPageLength);
  EXPECT_EQ(config.flashSize, builtIn.flashSize);
  EXPECT_EQ(config.flashFill, builtIn.flashFill);
  EXPECT_EQ(config.disc, builtIn.disc);
  EXPECT_EQ(config.restart.unitAttention, builtIn.restart.unitAttention);
  EXPECT_EQ(config.restart.notReady, builtIn.restart.notReady);
  // The delay, the faults and stop_answering are compared with fixed values rather than with the
  // default drive: each is expected empty or zero when left out.
  EXPECT_EQ(config.completionDelayMicroseconds, 0u);
  EXPECT_TRUE(config.faults.empty());
  EXPECT_FALSE(config.stopAnswering.has_value());
}

TEST_F(ConfigTest, AGoodConfigurationAfterABadOneWorksAgain) {
  // A malformed configuration first empties the setup; the good one after it must bring back the
  // single adapter with SS_COMP.
  EXPECT_FALSE(aspisim::Configure("{").empty());
  ExpectNoAdapter();
  Use(R"({"adapters": [{"devices": [{"target": 0}]}]})");
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 1u);
}

TEST_F(ConfigTest, NamesAndNumbersForStatusesMeanTheSame) {
  // The named fault and the numbered one (status 129, ha_stat 17) must both give SS_INVALID_HA and
  // HASTAT_SEL_TO.
  Use(Fault(R"("command": "inquiry", "status": "SS_INVALID_HA", "ha_stat": "HASTAT_SEL_TO")"));
  Client named;
  EXPECT_EQ(named.Run(cmd::Inquiry()), SS_INVALID_HA);
  EXPECT_EQ(named.srb.SRB_HaStat, HASTAT_SEL_TO);
  Use(Fault(R"("command": "inquiry", "status": 129, "ha_stat": 17)"));
  Client numbered;
  EXPECT_EQ(numbered.Run(cmd::Inquiry()), SS_INVALID_HA);
  EXPECT_EQ(numbered.srb.SRB_HaStat, HASTAT_SEL_TO);
}

class ConfigFileTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Each test gets one directory, named after the test and placed below gtest's temporary
    // directory, so files of different tests never collide; TearDown removes it.
    directory_ = std::filesystem::path(testing::TempDir()) /
                 ("aspisim-config-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override {
    std::filesystem::remove_all(directory_);
    SimTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const auto path = directory_ / name;
    // Written in binary mode, so the file holds exactly the given text.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::filesystem::path directory_;
};

TEST_F(ConfigFileTest, AMissingFileIsAnErrorNamingIt) {
  const std::string path = (directory_ / "missing.json").string();
  const std::string error = aspisim::ConfigureFromFile(path);
  // A file that cannot be read gives "configuration file <path>: cannot be read" and, like any
  // refusal, leaves no adapter.
  EXPECT_NE(error.find("configuration file " + path + ": cannot be read"), std::string::npos) << error;
  ExpectNoAdapter();
}

TEST_F(ConfigFileTest, AMalformedFileNamesTheFileAndTheProblem) {
  const std::string path = Write("bad.json", Device(R"("vendor": "TOO LONG VENDOR")"));
  const std::string error = aspisim::ConfigureFromFile(path);
  // The file error is the configuration error with "configuration file <path>: " in front,
  // followed by the full place of the field: "TOO LONG VENDOR" has 15 bytes against the 8-byte
  // vendor field.
  EXPECT_EQ(error, "configuration file " + path +
                       ": adapters[0].devices[0].vendor: \"TOO LONG VENDOR\" is 15 bytes, longer than its 8-byte field");
  ExpectNoAdapter();
}

TEST_F(ConfigFileTest, AnOversizedFileIsRefused) {
  // One byte more than 1 MiB of spaces is refused for its size, with a message containing "larger
  // than".
  const std::string path = Write("huge.json", std::string(1024 * 1024 + 1, ' '));
  EXPECT_NE(aspisim::ConfigureFromFile(path).find("larger than"), std::string::npos);
  ExpectNoAdapter();
}

TEST_F(ConfigFileTest, AGoodFileIsUsed) {
  // An empty adapter object is allowed; because the second adapter holds a device at target 3, two
  // adapters are reported and Drive(1, 3) exists.
  const std::string path = Write("good.json", R"({"adapters": [{}, {"devices": [{"target": 3}]}]})");
  EXPECT_EQ(aspisim::ConfigureFromFile(path), "");
  EXPECT_EQ(aspisim::GetASPI32SupportInfo(), (std::uint32_t{SS_COMP} << 8) | 2u);
  EXPECT_NE(aspisim::Drive(1, 3), nullptr);
}

// The configuration is read while the program holds its start lock: what is
// not a plain file (a pipe would block the read until somebody writes to it)
// is refused before it is opened for reading, and the directories and links on
// the way are held to the rule that keeps another user from choosing the file.
struct PlaceRow {
  // Names the row in the trace and in the skip message, and also names the row's own directory.
  const char* name;
  // Builds the case under `dir` (a good configuration at `good`) and returns
  // the path the configuration is named by.
  std::function<std::filesystem::path(const std::filesystem::path& dir, const std::filesystem::path& good)> build;
  // Empty: the configuration is used. Otherwise the error after the name.
  std::string refusal;
  // Rows that give a file or a link to user 65534 need chown or lchown, which only root may use;
  // without root they are skipped.
  bool needsRoot = false;
};

// Owners, links and pipes: the Linux guards on the way to the file.
#if !defined(_WIN32)
TEST_F(ConfigFileTest, WhatIsNotAPlainFileOrLiesWhereOthersChooseIsRefusedWithoutWaiting) {
  namespace fs = std::filesystem;
  const std::vector<PlaceRow> rows = {
      {"a link of ours to it", [](const fs::path& dir, const fs::path& good) {
         // A symbolic link that the test user owns, pointing at the good file, is followed and
         // accepted.
         fs::create_symlink(good, dir / "link.json");
         return dir / "link.json";
       },
       ""},
      {"in a sticky shared directory, as /tmp, and ours",
       [](const fs::path& dir, const fs::path& good) {
         // Mode 01777 is world-writable with the sticky bit, like /tmp; a file there that the test
         // user owns is accepted.
         fs::create_directory(dir / "shared");
         ::chmod((dir / "shared").c_str(), 01777);
         fs::copy_file(good, dir / "shared/config.json");
         return dir / "shared/config.json";
       },
       ""},
      {"a pipe nobody writes to", [](const fs::path& dir, const fs::path&) {
         ::mkfifo((dir / "pipe.json").c_str(), 0600);
         // Opening a FIFO for reading blocks until a writer comes; the expected refusal shows that
         // the file type is checked before the file is opened for reading.
         return dir / "pipe.json";
       },
       "it is not a regular file"},
      {"a directory", [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir / "folder.json");
         return dir / "folder.json";
       },
       "it is not a regular file"},
      {"inside a directory any user may write to",
       [](const fs::path& dir, const fs::path& good) {
         // "open" is world-writable without a sticky bit, so any user could replace "mine" below
         // it; the path is refused even though the file itself is the user's.
         fs::create_directories(dir / "open/mine");
         ::chmod((dir / "open").c_str(), 0777);
         fs::copy_file(good, dir / "open/mine/config.json");
         return dir / "open/mine/config.json";
       },
       "any user may write to the directory <dir>/open on its way (mode 0777)"},
      {"a file of another user in a sticky shared directory",
       [](const fs::path& dir, const fs::path& good) {
         // The same sticky directory as before, but the file now belongs to user 65534, which is
         // neither root nor the caller.
         fs::create_directory(dir / "shared");
         ::chmod((dir / "shared").c_str(), 01777);
         fs::copy_file(good, dir / "shared/config.json");
         ::chown((dir / "shared/config.json").c_str(), 65534, 65534);
         return dir / "shared/config.json";
       },
       "it belongs to user 65534, neither root nor you, in a directory any user may write to", true},
      {"a link of another user in a sticky shared directory on the way",
       [](const fs::path& dir, const fs::path& good) {
         fs::create_directory(dir / "shared");
         ::chmod((dir / "shared").c_str(), 01777);
         // The link hop, owned by user 65534 inside the sticky directory, leads to the directory
         // of the good file; the refusal names the link's owner, not where it leads.
         fs::create_directory_symlink(good.parent_path(), dir / "shared/hop");
         ::lchown((dir / "shared/hop").c_str(), 65534, 65534);
         return dir / "shared/hop" / good.filename();
       },
       "the link <dir>/shared/hop belongs to user 65534, neither root nor you", true},
  };
  // Write returns the path of the good file; each row copies it or links to it.
  const std::string good = Write("good.json", R"({"adapters": [{"devices": [{"target": 3}]}]})");
  for (const PlaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The effective user id is the one that decides whether chown and lchown are allowed.
    if (row.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", row.name);
      continue;
    }
    // Each row works in its own directory, so the rows that each create "shared" do not interfere.
    const fs::path dir = directory_ / row.name;
    fs::create_directories(dir);
    const std::string path = row.build(dir, good).string();
    // On a thread, so that a read that blocks fails the row instead of the run.
    auto reading = std::async(std::launch::async, [&path] { return aspisim::ConfigureFromFile(path); });
    // Twenty seconds is the limit; a read still running after that counts as blocked.
    if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Lets the blocked read end: a writer comes and goes.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      // The failure is recorded after the writer's open, so the get() below can still return
      // instead of hanging the run.
      ADD_FAILURE() << "the read blocked on " << path;
    }
    // get() waits for the thread, which has either finished or been released by the writer's open.
    const std::string error = reading.get();
    if (row.refusal.empty()) {
      // An accepted path configures the device at adapter 0, target 3 from the good file.
      EXPECT_EQ(error, "");
      EXPECT_NE(aspisim::Drive(0, 3), nullptr);
    } else {
      std::string refusal = row.refusal;
      // The expected refusal holds <dir> in place of the row's directory; its five characters are
      // replaced by the real path, which differs from run to run.
      if (const auto at = refusal.find("<dir>"); at != std::string::npos) refusal.replace(at, 5, dir.string());
      // Refusals are matched exactly, after the path as it was named, link parts included.
      EXPECT_EQ(error, "configuration file " + path + ": " + refusal);
      ExpectNoAdapter();
    }
  }
}
#endif  // !_WIN32

// The examples shipped with the simulator stay valid.
TEST_F(ConfigFileTest, TheShippedExamplesAreAccepted) {
  int examples = 0;
  // Only the files ending in .json in the directory named by SIM_EXAMPLES_DIR are loaded.
  for (const auto& entry : std::filesystem::directory_iterator(SIM_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(aspisim::ConfigureFromFile(entry.path().string()), "");
    // Each example must also produce at least one adapter, not merely parse.
    EXPECT_NE(aspisim::GetASPI32SupportInfo() & 0xFFu, 0u);
    ++examples;
  }
  // An examples directory with no .json file would otherwise pass; at least one example must have
  // been checked.
  EXPECT_GT(examples, 0);
}

}  // namespace
}  // namespace aspisim::test
