// The Windows build's whole update under 32-bit Wine through SCSI pass-through
// on a simulated drive on a real USB bus, in one test guest: the guest of the
// USB drive test (dummy_hcd, tools/usb_drive, usb-storage, sg nodes) that
// also mounts the Wine tree of scripts/make-wine32-root and runs an X server
// of its own. Each case runs twice on drives started afresh with the same
// configuration: the Linux build through the SG manager on a pseudo-terminal
// as in usb_vm_test, then burnkit.exe with the pass-through manager
// (wnaspi32.dll of the i686 build's bin/spti) in its window, driven with
// xdotool. The two runs must send the same commands with the same bytes and
// get the same answers, show boxes with the same captions, and leave the
// drives the same.
//
// All cases share one boot, one prefix and one persistent wineserver: under
// software emulation a Wine process takes 13-19 s to start and the prefix
// about a minute. Without the pass-through build the Windows runs use the
// simulator's manager (they then meet a simulated drive inside the process,
// with the same configuration) and the cases that need the real bus are left
// out; the test says so. Skipped without the guest kernel, the Wine tree or
// the i686 build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "guest_boot.h"
#include "initramfs.h"
#include "usb_vm_guest.h"

namespace burnkit::vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kBusybox[] = "/bin/busybox";
// Boot, prefix and every case on a busy machine, with room: only a hang ends
// the guest.
constexpr int kGuestTimeLimitSeconds = 1800;
constexpr char kAdministrator[] = "User is required to have Administrator rights";
constexpr char kCompletion[] = "The device update has completed successfully";
// The Update button's middle in the window's client area (its design: 24, 72,
// 105 x 30).
constexpr int kUpdateX = 76, kUpdateY = 87;

json DefaultDrive() { return json::parse(aspisim::DefaultConfiguration())["adapters"][0]["devices"][0]; }

json OneAdapter(std::vector<json> devices) {
  json adapter = json::parse(aspisim::DefaultConfiguration())["adapters"][0];
  adapter["devices"] = std::move(devices);
  return json{{"adapters", json::array({adapter})}};
}

// One behaviour, run by both builds: what the person does on each.
struct PairCase {
  std::string name;
  json config;
  int drives;
  std::vector<std::string> terminalSteps;
  std::vector<std::string> windowSteps;
  bool needsTheBus;  // meaningful only through the pass-through manager
  bool pollsWhileAway;  // a drive away: its polls' count follows the clock
  // Set: the pass-through manager is known to fail this case under Wine,
  // for the reason given; left out unless BURNKIT_WINE_ALL_CASES is set, so
  // that the fault is shown again the moment someone looks.
  const char* knownFault = nullptr;
};

std::vector<PairCase> Cases() {
  const std::vector<std::string> wholeUpdate = {std::string(kAdministrator) + "=y", "[u] Update=u",
                                                std::string(kCompletion) + "=n"};
  const std::vector<std::string> wholeUpdateWindow = {AnswerBox("Return"), ClickAt(kUpdateX, kUpdateY), AnswerBox("n")};
  json second = DefaultDrive();
  second["target"] = 1;
  json comesBack = DefaultDrive();
  comesBack["usb"] = {{"leave_after_programming_ms", 15000}};
  // The second READ SETTINGS PAGE refused with ILLEGAL REQUEST, INVALID
  // FIELD IN CDB: the page is then not written, and the update goes on.
  json refusing = DefaultDrive();
  refusing["faults"] =
      json::array({{{"command", "read_settings_page"}, {"from_call", 2}, {"calls", 1}, {"sense", {5, 36, 0}}}});
  // The first READ SETTINGS PAGE answers 100 of its 128 bytes with GOOD.
  json shortPage = DefaultDrive();
  shortPage["faults"] = json::array({{{"command", "read_settings_page"}, {"calls", 1}, {"short_answer", 100}}});
  return {
      {"default", OneAdapter({DefaultDrive()}), 1, wholeUpdate, wholeUpdateWindow, false, false},
      {"two", OneAdapter({DefaultDrive(), second}), 2, wholeUpdate, wholeUpdateWindow, false, false},
      {"comes_back", OneAdapter({comesBack}), 1, wholeUpdate, wholeUpdateWindow, true, true},
      {"refused", OneAdapter({refusing}), 1, wholeUpdate, wholeUpdateWindow, false, false},
      {"short_page", OneAdapter({shortPage}), 1,
       {std::string(kAdministrator) + "=y", "[u] Update=u", "The device does not match with this FW=ENTER"},
       {AnswerBox("Return"), ClickAt(kUpdateX, kUpdateY), AnswerBox("Return")}, false, false},
  };
}

// A command as the program saw it, without what must differ between the two
// managers: the address (the SG manager numbers a USB drive's adapter by its
// SCSI host, the pass-through manager by its letter), the sequence number,
// whether the manager completed it later, and the identification fields of
// the manager itself (device_type and support_info, answered by the manager,
// not the drive).
std::string CommandText(const json& entry) {
  std::ostringstream line;
  line << entry["cdb"].get<std::string>() << " flags=" << entry["flags"] << " len=" << entry["buf_len"]
       << " status=" << entry["status"] << " ha=" << entry["ha_stat"] << " targ=" << entry["targ_stat"]
       << " sense=" << (entry["sense"].is_null() ? "-" : entry["sense"].get<std::string>())
       << " out=" << entry["data_out_len"] << ":" << entry["data_out_fnv1a64"].get<std::string>()
       << " in=" << entry["data_in_len"] << ":" << entry["data_in_fnv1a64"].get<std::string>();
  return line.str();
}

// The commands sent to the drives, in order. With collapse, a run of equal
// failed commands counts once: while a drive is away from the bus the program
// polls it a tick apart, and how many polls fall into its absence follows
// the guest's clock, not the program.
std::vector<std::string> Commands(const std::vector<json>& trace, bool collapse) {
  std::vector<std::string> lines;
  for (const json& entry : trace) {
    if (!entry.is_object() || entry.value("kind", "") != "exec") continue;
    std::string text = CommandText(entry);
    if (collapse && entry["status"] != 1 && !lines.empty() && lines.back() == text) continue;
    lines.push_back(std::move(text));
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class WineUsbVirtualMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = fs::path(GUEST_KERNEL_DIR);
    wineRoot_ = fs::path(WINE32_ROOT_DIR);
    build_ = fs::path(WIN32_BUILD_DIR);
    if (!fs::exists(kernel_ / "vmlinuz") || !fs::exists(kernel_ / "modules.list"))
      GTEST_SKIP() << "no guest kernel in " << kernel_ << "; scripts/setup-deps (scripts/fetch-guest-kernel) fetches it";
    for (const char* module : {"usb_f_fs.ko", "dummy_hcd.ko", "9p.ko", "overlay.ko"})
      if (!fs::exists(kernel_ / "modules" / module))
        GTEST_SKIP() << "the guest kernel in " << kernel_ << " lacks " << module
                     << "; scripts/fetch-guest-kernel fetches it anew";
    std::ifstream stamp(wineRoot_ / ".burnkit-wine32-root");
    std::string stampText;
    std::getline(stamp, stampText);
    if (stampText.find("xdotool") == std::string::npos)
      GTEST_SKIP() << "no Wine tree with an X server and xdotool in " << wineRoot_
                   << "; scripts/make-wine32-root makes it";
    program_ = build_ / "bin" / "burnkit.exe";
    if (!fs::exists(program_))
      GTEST_SKIP() << "no 32-bit Windows build in \"" << build_.string() << "\"; scripts/build-windows makes one";
    passThrough_ = fs::exists(build_ / "bin" / "spti" / "wnaspi32.dll");
    manager_ = passThrough_ ? build_ / "bin" / "spti" / "wnaspi32.dll" : build_ / "bin" / "wnaspi32.dll";
    if (!fs::exists(manager_)) GTEST_SKIP() << "no wnaspi32.dll in " << build_ / "bin";
    work_ = fs::temp_directory_path() / ("burnkit-wine-usb-vm-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  std::vector<std::string> Boot(const std::vector<GuestCase>& cases, const WineGuest& wine) {
    Initramfs image;
    EXPECT_TRUE(image.AddHostFile("/bin/busybox", kBusybox, true)) << "busybox-static is not installed";
    EXPECT_TRUE(AddGuestModules(image, kernel_)) << "a module of " << kernel_ << " is missing";
    image.AddFile("/etc/passwd", "root:x:0:0:root:/tmp:/bin/sh\nburnkit:x:1000:1000::/tmp:/bin/sh\n", false);
    image.AddFile("/etc/group", "root:x:0:\ncdrom:x:24:burnkit\n", false);
    std::vector<std::string> libraryDirectories;
    const std::pair<const char*, const char*> programs[] = {
        {"/guest/usb_drive", USB_DRIVE_PATH},
        {"/guest/burnkit", PROGRAM_PATH},
        {"/guest/sg/wnaspi32.dll", SG_MODULE_PATH},
        {"/guest/usb_guest_run", GUEST_RUN_PATH},
    };
    for (const auto& [path, host] : programs) {
      EXPECT_TRUE(image.AddHostFile(path, host, true)) << host;
      image.AddLibrariesOf(host, libraryDirectories);
    }
    for (const GuestCase& c : cases) image.AddFile("/guest/cases/" + c.name + ".json", c.config.dump(2), false);
    image.AddDirectory("/tmp");
    image.AddDirectory("/etc");
    image.AddFile("/init", Init(libraryDirectories, cases, {}, &wine), true);
    const std::string initramfs = (work_ / "initramfs.cpio").string();
    EXPECT_TRUE(image.Write(initramfs));
    QemuOptions options;
    options.memoryMb = 3072;
    options.processors = 2;
    options.timeLimitSeconds = kGuestTimeLimitSeconds;
    options.shares = wine.shares;
    std::string command = QemuCommand(kernel_, initramfs, options);
    // For a look at the guest while it runs (it runs for minutes).
    if (const char* keep = std::getenv("BURNKIT_VM_CONSOLE")) command += " | tee " + ShellQuote(keep);
    const std::string output = RunCommand(command);
    return Lines(output);
  }

  fs::path kernel_, wineRoot_, build_, program_, manager_, work_;
  bool passThrough_ = false;
};

TEST_F(WineUsbVirtualMachineTest, TheWindowsBuildUnderWineSendsWhatTheLinuxBuildSendsThroughTheKernel) {
  WineGuest wine;
  wine.shares = {{kWineRootTag, wineRoot_}, {"win32build", build_}};
  wine.program = program_.string();
  wine.manager = manager_.string();
  if (passThrough_) {
    wine.traceVariable = WINE_SPTI_TRACE_VARIABLE;
    if (fs::exists(build_ / "bin" / "spti" / "spti_bench.exe"))
      wine.bench = (build_ / "bin" / "spti" / "spti_bench.exe").string();
  } else {
    wine.traceVariable = aspisim::kTraceVariable;
    wine.simulatorConfigVariable = aspisim::kConfigVariable;
    std::cout << "[ manager ] no pass-through build in " << build_ / "bin" / "spti"
              << ": the Windows runs use the simulator's manager, and the cases of the real bus are left out\n";
  }
  std::vector<PairCase> pairs;
  std::vector<GuestCase> cases;
  // BURNKIT_WINE_CASES="comes_back bench": only the cases named (the bench
  // is "bench"), for working on one case without the others' minutes.
  const char* only = std::getenv("BURNKIT_WINE_CASES");
  const auto chosen = [only](const std::string& name) {
    if (only == nullptr) return true;
    std::istringstream names(only);
    for (std::string n; names >> n;)
      if (n == name) return true;
    return false;
  };
  for (const PairCase& p : Cases()) {
    if (p.needsTheBus && !passThrough_) continue;
    if (!chosen(p.name)) continue;
    if (p.knownFault != nullptr && passThrough_ && std::getenv("BURNKIT_WINE_ALL_CASES") == nullptr) {
      std::cout << "[ left out ] " << p.name << ": " << p.knownFault << " (BURNKIT_WINE_ALL_CASES=1 runs it)\n";
      continue;
    }
    pairs.push_back(p);
    cases.push_back({p.name, p.config, p.drives, p.terminalSteps, {}, false});
    GuestCase windowsRun{p.name + "_win", p.config, p.drives, p.windowSteps, {}, false};
    windowsRun.windows = true;
    cases.push_back(windowsRun);
  }
  if (!wine.bench.empty() && chosen("bench")) {
    // A disc in the drive: TEST UNIT READY answers GOOD, as the bench wants.
    json withDisc = DefaultDrive();
    withDisc["disc"] = "present";
    GuestCase bench{"bench_win", OneAdapter({withDisc}), 1, {}, {}, true};
    bench.windows = true;
    cases.push_back(bench);
  }

  const auto started = std::chrono::steady_clock::now();
  const auto console = Boot(cases, wine);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ figures ] guest boot to power-off: " << seconds << " s\n";
  std::string setup;
  for (const auto& line : console) {
    EXPECT_NE(line.rfind("MODULE_FAILED ", 0), 0u) << line;
    EXPECT_NE(line.rfind("GUEST_FAILED ", 0), 0u) << line << "\n" << Joined(console);
    EXPECT_NE(line.rfind("WINE_REG_FAILED", 0), 0u) << line;
    if (line.rfind("WINE_", 0) == 0 || line.rfind("XVFB_", 0) == 0) {
      setup += line + "\n";
      std::cout << "[ figures ] " << line << "\n";
    }
  }
  ASSERT_NE(setup.find("WINE_PREFIX rc=0 "), std::string::npos) << "the 32-bit prefix was not made\n" << Joined(console);
  ASSERT_NE(setup.find("XVFB_READY"), std::string::npos) << "the guest's X server did not start\n" << setup;

  for (const PairCase& p : pairs) {
    SCOPED_TRACE(p.name);
    const CaseReport onLinux = Report(console, p.name);
    const CaseReport onWindows = Report(console, p.name + "_win");
    ASSERT_TRUE(onLinux.complete) << onLinux.Describe();
    ASSERT_TRUE(onWindows.complete) << onWindows.Describe();
    EXPECT_FALSE(onLinux.Has("SG_MISSING")) << onLinux.Describe();
    EXPECT_FALSE(onWindows.Has("SG_MISSING")) << onWindows.Describe();
    EXPECT_TRUE(onLinux.unscripted.empty()) << onLinux.Describe();
    EXPECT_FALSE(onWindows.Has("WIN_STEP_MISSED")) << onWindows.Describe();
    // Every step done, the same boxes by their captions, the same end.
    EXPECT_EQ(onWindows.stepAt.size(), p.windowSteps.size()) << onWindows.Describe();
    EXPECT_EQ(onLinux.stepAt.size(), p.terminalSteps.size()) << onLinux.Describe();
    EXPECT_EQ(onWindows.captions, onLinux.captions) << onWindows.Describe() << onLinux.Describe();
    EXPECT_EQ(onLinux.end.substr(0, 7), "exit=0 ") << onLinux.Describe();
    EXPECT_EQ(onWindows.end.substr(0, 7), "exit=0 ") << onWindows.Describe();

    // Command for command, byte for byte, answer for answer.
    const auto expected = Commands(onLinux.trace, p.pollsWhileAway);
    const auto actual = Commands(onWindows.trace, p.pollsWhileAway);
    // Start-up alone is seven commands; a run without them proves nothing.
    EXPECT_GE(expected.size(), 7u) << onLinux.Describe();
    EXPECT_EQ(Joined(actual), Joined(expected));
    if (passThrough_) {
      // The drives left as the Linux run left them.
      for (int drive = 0; drive < p.drives; ++drive) {
        ASSERT_TRUE(onLinux.state.count(drive) && onWindows.state.count(drive)) << onWindows.Describe();
        // A drive never programmed reports no programmed range: "-" then.
        const auto value = [drive](const CaseReport& r, const char* key) {
          const auto& state = r.state.at(drive);
          const auto found = state.find(key);
          return found == state.end() ? std::string("-") : found->second;
        };
        for (const char* key : {"revision", "programs", "programmed", "programmed_flash", "page", "page_writes"})
          EXPECT_EQ(value(onWindows, key), value(onLinux, key)) << "drive " << drive << " " << key;
      }
    }
    const auto wall = [](const CaseReport& r) {
      const auto at = r.end.find("wall_ms=");
      return at == std::string::npos ? std::string("?") : r.end.substr(at + 8, r.end.find(' ', at) - at - 8);
    };
    std::cout << "[ figures ] " << p.name << ": Linux run " << wall(onLinux) << " ms, Windows run " << wall(onWindows)
              << " ms (program start to end), " << expected.size() << " commands\n";
  }

  // The sense of the refused command reached the Windows program as it
  // reached the Linux one.
  for (const PairCase& p : pairs) {
    if (p.name != "refused") continue;
    bool refused = false;
    for (const json& entry : Report(console, "refused_win").trace)
      if (entry.is_object() && entry.value("command", "") == "read_settings_page" && entry["sense"].is_string() &&
          entry["sense"].get<std::string>().substr(0, 6) == "700005")
        refused = true;
    EXPECT_TRUE(refused) << Report(console, "refused_win").Describe();
  }
  // The drive that came back was reached again through its letter. The
  // guest re-points the letter when the drive returns on another sg node;
  // once the manager has let the dead handle go the kernel often gives the
  // drive its old node again, so what counts is that the program's commands
  // reach it after its return.
  const bool comesBack =
      std::any_of(pairs.begin(), pairs.end(), [](const PairCase& p) { return p.name == "comes_back"; });
  if (comesBack) {
    const CaseReport back = Report(console, "comes_back_win");
    EXPECT_TRUE(back.Has("usb_drive: drive 0 back on the bus")) << back.Describe();
    const auto returned = std::find_if(back.lines.begin(), back.lines.end(), [](const std::string& l) {
      return l.rfind("usb_drive: drive 0 back on the bus", 0) == 0;
    });
    EXPECT_TRUE(std::any_of(returned, back.lines.end(),
                            [](const std::string& l) { return l.rfind("usb_drive: drive 0 command ", 0) == 0; }))
        << back.Describe();
  }
  if (!wine.bench.empty() && chosen("bench")) {
    const CaseReport b = Report(console, "bench_win");
    ASSERT_TRUE(b.complete) << b.Describe();
    EXPECT_EQ(b.end.substr(0, 7), "exit=0 ") << b.Describe();
    // One line per command kind: the medians of a plain pass-through loop
    // and of the same commands through the manager, on the same drive.
    std::set<std::string> kinds;
    const std::regex benchLine(R"re(BENCH (\w+) plain_us=(\d+) aspi_us=(\d+) ratio=([0-9.]+))re");
    for (const auto& line : b.Starting("WIN_BENCH_SAYS ")) {
      std::cout << "[ figures ] spti under Wine: " << line << "\n";
      EXPECT_EQ(line.rfind("BENCH_FAILED", 0), std::string::npos) << line;
      std::smatch m;
      if (!std::regex_match(line, m, benchLine)) continue;
      kinds.insert(m[1]);
      const double plain = std::stod(m[2]), manager = std::stod(m[3]);
      // Only a sanity bound: the manager's worker and its completion event
      // cost some milliseconds under emulation (about 6-10 ms here); a wait
      // that sleeps out a poll interval or a time-out per command costs more.
      EXPECT_GT(plain, 0) << line;
      EXPECT_LT(manager - plain, 50000) << line;
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"inquiry", "test_unit_ready", "read_settings_page", "read_memory",
                                             "write_memory"}))
        << b.Describe();
  }
}

}  // namespace
}  // namespace burnkit::vm
