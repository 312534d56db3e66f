// Whole updates through a real kernel: simulated ZOV drives presented as USB
// mass-storage devices (tools/usb_drive, on dummy_hcd's virtual controllers),
// bound by the kernel's usb-storage driver, reached by the program through
// the SCSI midlayer, sg and the SG manager, in a Debian kernel booted under
// QEMU (software emulation). The real program runs on its terminal toolkit
// on a pseudo-terminal, as an ordinary user of the group cdrom who may read
// and write the sg nodes (as Debian's udev rule allows) and nothing more; a
// person is played by usb_guest_run. Here the lines the guest prints are
// judged, and the default drive's run is compared with the same run on the
// in-process simulator.
//
// Each test boots its own guest (15-20 s of the time it takes). Needs the
// kernel and modules that scripts/setup-deps fetches into .deps/guest-kernel
// (skipped without them), qemu-system-x86_64 and busybox-static; no network.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "aspi/sim/config_parser.h"
#include "aspi/sim/simulator.h"
#include "image/builtin_image.h"
#include "initramfs.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"
#include "usb_vm_guest.h"

namespace burnkit::vm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kBusybox[] = "/bin/busybox";
// The median command through the SG manager against the plain SG_IO loop,
// each command kind on its own. An optimized manager measured 1.09-1.34
// under emulation on a loaded machine (two thread switches and the event's
// wake, 0.1-0.3 ms of 1-1.6 ms), where the program's earlier polling wait
// took 1.6-1.8 for four of the five kinds. Under the sanitizers every line
// of the manager costs several times as much, and emulated that adds about
// a millisecond to each command (1.16-2.96 measured): there the bound only
// catches a gross fault, such as a wait that misses the event's wake and
// sleeps out its serve interval.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kManagerOverPlainSgIo = 4.0;
#else
constexpr double kManagerOverPlainSgIo = 1.5;
#endif
// Ends a guest that hangs; the longest boot here takes about a minute.
constexpr int kGuestTimeLimitSeconds = 480;
constexpr char kCompletionText[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";
constexpr char kDriveNotBack[] = "Flash may error, please close this window and restart your system!";
constexpr char kAdministrator[] = "User is required to have Administrator rights";

json DefaultDrive() { return json::parse(aspisim::DefaultConfiguration())["adapters"][0]["devices"][0]; }

json OneAdapter(std::vector<json> devices) {
  json adapter = json::parse(aspisim::DefaultConfiguration())["adapters"][0];
  adapter["devices"] = std::move(devices);
  return json{{"adapters", json::array({adapter})}};
}

// The person of a whole update: Yes to the administrator question, Update,
// No to the completion question (no restart).
std::vector<std::string> WholeUpdate() {
  return {std::string(kAdministrator) + "=y", "[u] Update=u", "The device update has completed successfully=n"};
}

class UsbDriveVirtualMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = fs::path(GUEST_KERNEL_DIR);
    const bool usbModules = fs::exists(kernel_ / "modules" / "usb_f_fs.ko") && fs::exists(kernel_ / "modules" / "dummy_hcd.ko");
    if (!fs::exists(kernel_ / "vmlinuz") || !fs::exists(kernel_ / "modules.list") || !usbModules)
      GTEST_SKIP() << "no guest kernel with the USB modules in " << kernel_
                   << "; scripts/setup-deps (scripts/fetch-guest-kernel) fetches it";
    work_ = fs::temp_directory_path() / ("burnkit-usb-vm-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  // Boots a guest that runs the cases one after another (or, with a script,
  // that script after the guest's set-up); the console.
  std::vector<std::string> Boot(const std::vector<GuestCase>& cases, const std::string& script = {}) {
    const auto start = std::chrono::steady_clock::now();
    Initramfs image;
    EXPECT_TRUE(image.AddHostFile("/bin/busybox", kBusybox, true)) << "busybox-static is not installed";
    EXPECT_TRUE(AddGuestModules(image, kernel_)) << "a module of " << kernel_ << " is missing";
    image.AddFile("/etc/passwd",
                  "root:x:0:0:root:/tmp:/bin/sh\nburnkit:x:1000:1000::/tmp:/bin/sh\nsecond:x:1001:1001::/tmp:/bin/sh\n",
                  false);
    image.AddFile("/etc/group", "root:x:0:\ncdrom:x:24:burnkit,second\n", false);
    std::vector<std::string> libraryDirectories;
    const std::pair<const char*, const char*> programs[] = {
        {"/guest/usb_drive", USB_DRIVE_PATH},     {"/guest/burnkit", PROGRAM_PATH},
        {"/guest/sg/wnaspi32.dll", SG_MODULE_PATH}, {"/guest/sg_guest_check", SG_GUEST_CHECK_PATH},
        {"/guest/usb_guest_run", GUEST_RUN_PATH},  {"/guest/usb_guest_bench", GUEST_BENCH_PATH},
    };
    for (const auto& [path, host] : programs) {
      EXPECT_TRUE(image.AddHostFile(path, host, true)) << host;
      image.AddLibrariesOf(host, libraryDirectories);
    }
    for (const GuestCase& c : cases) image.AddFile("/guest/cases/" + c.name + ".json", c.config.dump(2), false);
    image.AddDirectory("/tmp");
    image.AddDirectory("/etc");
    if (!script.empty()) {
      // scripts/usb-drive as a person runs it: bash, the tool where a build
      // puts it, and the modules where modprobe finds them.
      EXPECT_TRUE(image.AddHostFile("/bin/bash", "/bin/bash", true));
      image.AddLibrariesOf("/bin/bash", libraryDirectories);
      EXPECT_TRUE(image.AddHostFile("/repo/scripts/usb-drive", USB_DRIVE_SCRIPT, true));
      EXPECT_TRUE(image.AddHostFile("/repo/build/bin/usb_drive", USB_DRIVE_PATH, true));
    }
    image.AddFile("/init", Init(libraryDirectories, cases, script), true);
    const std::string initramfs = (work_ / "initramfs.cpio").string();
    EXPECT_TRUE(image.Write(initramfs));
    QemuOptions options;
    options.timeLimitSeconds = kGuestTimeLimitSeconds;
    const std::string command = QemuCommand(kernel_, initramfs, options);
    const auto booted = std::chrono::steady_clock::now();
    const std::string output = RunCommand(command);
    const auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    std::cout << "[ timing  ] initramfs " << ms(booted - start) << " ms, guest "
              << ms(std::chrono::steady_clock::now() - booted) << " ms\n";
    // For a look at the whole guest when something went wrong.
    if (const char* keep = std::getenv("BURNKIT_VM_CONSOLE")) std::ofstream(keep) << output;
    const auto console = Lines(output);
    for (const auto& line : console) {
      EXPECT_NE(line.rfind("MODULE_FAILED ", 0), 0u) << line;
    }
    return console;
  }

  fs::path kernel_;
  fs::path work_;
};

// The run the guest made, made again on the in-process simulator with the
// same drive and the same answers.
struct InProcessRun {
  burnkit::testing::ScenarioResult result;
  std::vector<std::uint8_t> page;
  std::optional<aspisim::ProgrammedRange> programmed;
  std::uint64_t programmedDigest = 0;
};

InProcessRun RunInProcess(const json& config) {
  burnkit::testing::Scenario s;
  s.Drives(config.dump());
  s.Answer(burnkit::testing::AdministratorYes());
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  s.Answer(vcl::No(kCompletionText, "Burnkit "));
  InProcessRun run;
  run.result = s.Run();
  if (const auto* drive = aspisim::Drive(0, 0)) {
    run.page.assign(drive->SettingsPage().begin(), drive->SettingsPage().end());
    run.programmed = drive->LastProgrammed();
    if (run.programmed) run.programmedDigest = drive->FlashDigest(run.programmed->offset, run.programmed->length);
  }
  return run;
}

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

std::string DigestText(std::uint64_t digest) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
  return text;
}

// A command of the trace as the program saw it: everything but the address
// and whether the manager completed it later (the SG manager always does).
std::string CommandLine(const std::string& cdb, int flags, unsigned bufLen, int status, int haStat, int targStat,
                        const std::string& sense, unsigned outLen, const std::string& outDigest, unsigned inLen,
                        const std::string& inDigest) {
  std::ostringstream line;
  line << cdb << " flags=" << flags << " len=" << bufLen << " status=" << status << " ha=" << haStat
       << " targ=" << targStat << " sense=" << sense << " out=" << outLen << ":" << outDigest << " in=" << inLen << ":"
       << inDigest;
  return line.str();
}

std::vector<std::string> Commands(const std::vector<json>& trace) {
  std::vector<std::string> lines;
  for (const json& entry : trace) {
    if (!entry.is_object() || entry.value("kind", "") != "exec") continue;
    lines.push_back(CommandLine(entry["cdb"], entry["flags"], entry["buf_len"], entry["status"], entry["ha_stat"],
                                entry["targ_stat"], entry["sense"].is_null() ? "-" : entry["sense"].get<std::string>(),
                                entry["data_out_len"], entry["data_out_fnv1a64"], entry["data_in_len"],
                                entry["data_in_fnv1a64"]));
  }
  return lines;
}

std::vector<std::string> Commands(const std::vector<aspisim::TraceEntry>& trace) {
  std::vector<std::string> lines;
  for (const auto& entry : trace) {
    if (entry.kind != aspifront::TraceKind::Exec) continue;
    lines.push_back(CommandLine(Hex(entry.cdb.data(), entry.cdb.size()), entry.flags, entry.bufLen, entry.status,
                                entry.haStat, entry.targStat,
                                entry.senseWritten ? Hex(entry.sense.data(), entry.sense.size()) : "-",
                                entry.dataOutLength, DigestText(entry.dataOutDigest), entry.dataInLength,
                                DigestText(entry.dataInDigest)));
  }
  return lines;
}

TEST_F(UsbDriveVirtualMachineTest, TheDefaultDriveIsUpdatedThroughTheKernelAsOnTheInProcessSimulator) {
  // The default drive, which holds its answer to PROGRAM FLASH for 8 s as a
  // slow flash part would; meanwhile a second user, and root, try to use it.
  json drive = DefaultDrive();
  drive["usb"] = {{"hold", json::array({{{"command", "program_flash"}, {"ms", 8000}}})}};
  GuestCase update{"default", OneAdapter({drive}), 1, WholeUpdate(), {}, false};
  // Without the trace variable: the file is the first copy's.
  const std::string second = "cd /guest/sg && env -u BURNKIT_SG_TRACE /guest/usb_guest_run as " + std::to_string(kSecondUser) + " " +
                             std::to_string(kCdromGroup) + " -- /guest/sg_guest_check 2>&1 | sed 's/^/SECOND_USER /'";
  const std::string root = "cd /guest/sg && env -u BURNKIT_SG_TRACE /guest/sg_guest_check 2>&1 | sed 's/^/SECOND_ROOT /'";
  update.during = {"Update (disabled)|1500|" + second, "Update (disabled)|3000|" + root};
  const auto console = Boot({update});

  const CaseReport r = Report(console, "default");
  ASSERT_TRUE(r.complete) << r.Describe();
  // The user may read and write the node, as the group cdrom; root owns it.
  EXPECT_TRUE(r.Has("SG_READY 24:crw-rw----")) << r.Describe();
  EXPECT_EQ(r.end.substr(0, 7), "exit=0 ") << r.Describe();
  EXPECT_TRUE(r.unscripted.empty()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[0].rfind(kAdministrator, 0), 0u);
  EXPECT_EQ(r.boxes[1], kCompletionText);
  EXPECT_TRUE(r.Has("SCREEN -> No")) << "the restart was declined\n" << r.Describe();

  // The same run in-process: the same commands with the same answers, byte
  // for byte, and the drive left the same.
  const InProcessRun local = RunInProcess(update.config);
  ASSERT_EQ(local.result.failure, "") << local.result;
  const auto expected = Commands(local.result.trace);
  const auto actual = Commands(r.trace);
  EXPECT_GT(expected.size(), 30u);
  EXPECT_EQ(actual, expected);
  ASSERT_TRUE(local.programmed.has_value());
  ASSERT_EQ(r.state.count(0), 1u) << r.Describe();
  const auto& state = r.state.at(0);
  const auto& image = burnkit::BuiltInImage();
  EXPECT_EQ(state.at("revision"), "DK73");
  EXPECT_EQ(state.at("programs"), "1");
  EXPECT_EQ(state.at("programmed"), std::to_string(local.programmed->offset) + "," +
                                        std::to_string(local.programmed->length) + "," +
                                        std::to_string(local.programmed->mode));
  // The flash holds the image region byte for byte.
  EXPECT_EQ(local.programmed->offset, 0u);
  EXPECT_EQ(state.at("programmed_flash"),
            DigestText(aspisim::Fnv1a64(image.ContainerRegion.data(), local.programmed->length)));
  EXPECT_EQ(state.at("programmed_flash"), DigestText(local.programmedDigest));
  EXPECT_EQ(state.at("page"), Hex(local.page.data(), local.page.size()));
  EXPECT_EQ(state.at("page_writes"), "0");

  // The drive was held by the program: neither the second user nor root got it.
  const auto secondUser = r.Starting("SECOND_USER ");
  const auto secondRoot = r.Starting("SECOND_ROOT ");
  for (const auto* lines : {&secondUser, &secondRoot}) {
    const std::string text = [&] {
      std::string all;
      for (const auto& l : *lines) all += l + "\n";
      return all;
    }();
    EXPECT_NE(text.find("DRIVES 0"), std::string::npos) << text << r.Describe();
    EXPECT_NE(text.find("Device or resource busy; another program holds the drive"), std::string::npos) << text;
  }

  // What it costs. The program's processor time while the drive held the
  // command; the update's wall time against the waits the run requires (ten
  // ticks after programming) and the time the drive held the command.
  long long heldFrom = -1, heldTo = -1;
  for (const auto& line : r.lines) {
    std::smatch m;
    static const std::regex held(R"re(usb_drive: drive 0 held program_flash from (\d+) ms to (\d+) ms)re");
    if (std::regex_match(line, m, held)) {
      heldFrom = std::stoll(m[1]);
      heldTo = std::stoll(m[2]);
    }
  }
  ASSERT_GT(heldTo, heldFrom) << r.Describe();
  long long span = 0;
  const long long cpu = CpuMsBetween(r, heldFrom, heldTo, span);
  ASSERT_GE(cpu, 0) << r.Describe();
  ASSERT_TRUE(r.stepAt.count(1) && r.boxAt.count(kCompletionText)) << r.Describe();
  const long long wall = r.boxAt.at(kCompletionText) - r.stepAt.at(1);
  // For comparison: the ten ticks after programming, which wait in the event loop.
  long long waitSpan = 0;
  const long long waitCpu = CpuMsBetween(r, heldTo + 500, heldTo + 9500, waitSpan);
  std::cout << "[ figures ] program CPU while the drive held PROGRAM FLASH: " << cpu << " ms in " << span << " ms\n"
            << "[ figures ] program CPU in the ten-tick wait after it: " << waitCpu << " ms in " << waitSpan << " ms\n"
            << "[ figures ] update wall time " << wall << " ms; required waits 10000 ms; drive held "
            << (heldTo - heldFrom) << " ms; commands and kernel " << (wall - 10000 - (heldTo - heldFrom)) << " ms\n";
  RecordProperty("cpu_ms_while_held", std::to_string(cpu));
  RecordProperty("update_wall_ms", std::to_string(wall));
  // A wait that sleeps: the program's share of the processor stays well below
  // what a busy wait on the status byte takes (all of it). Under software
  // emulation each of the wait's wake-ups costs far more than on a machine.
  EXPECT_LT(cpu * 2, span) << cpu << " ms of processor time in " << span << " ms";
}

// What the SG manager costs over the kernel: each of the program's command
// kinds, sent to the same drive by a plain SG_IO loop and through
// SendASPI32Command with the caller asleep on its event as the program is.
// Its own guest, so that it can be run alone while the manager is worked on
// (--gtest_filter='*PlainSgIo*').
TEST_F(UsbDriveVirtualMachineTest, ACommandThroughTheManagerTakesLittleMoreThanAPlainSgIo) {
  GuestCase bench{"bench", OneAdapter({DefaultDrive()}), 1, {}, {}, true};
  const auto console = Boot({bench});
  const CaseReport b = Report(console, "bench");
  ASSERT_TRUE(b.complete) << b.Describe();
  ASSERT_TRUE(b.Has("BENCH_DONE")) << b.Describe();
  const auto lines = b.Starting("BENCH ");
  EXPECT_EQ(lines.size(), 5u) << b.Describe();
  for (const auto& line : lines) {
    std::cout << "[ figures ] " << line << "\n";
    static const std::regex figures(R"re((\w+) plain_us=(\d+) aspi_us=(\d+) ratio=([0-9.]+))re");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, figures)) << line;
    // The median command through the manager: the hand-off to its worker and
    // the wake by the event add one thread switch each way to what the
    // kernel and the drive take.
    EXPECT_LE(std::stod(m[4]), kManagerOverPlainSgIo) << line;
  }
}

TEST_F(UsbDriveVirtualMachineTest, TwoDrivesOnTwoControllersAreBothUpdated) {
  GuestCase two{"two", OneAdapter({DefaultDrive(), [] {
                                     json second = DefaultDrive();
                                     second["target"] = 1;
                                     return second;
                                   }()}),
                2, WholeUpdate(), {}, false};
  const auto console = Boot({two});
  const CaseReport r = Report(console, "two");
  ASSERT_TRUE(r.complete) << r.Describe();
  EXPECT_EQ(r.end.substr(0, 7), "exit=0 ") << r.Describe();
  EXPECT_TRUE(r.unscripted.empty()) << r.Describe();
  // One question before and one after both updates.
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[1], kCompletionText);
  const auto& image = burnkit::BuiltInImage();
  for (int drive : {0, 1}) {
    ASSERT_EQ(r.state.count(drive), 1u) << r.Describe();
    EXPECT_EQ(r.state.at(drive).at("revision"), "DK73") << drive;
    EXPECT_EQ(r.state.at(drive).at("programmed"), "0,901165,0") << drive;
    EXPECT_EQ(r.state.at(drive).at("programmed_flash"), DigestText(aspisim::Fnv1a64(image.ContainerRegion.data(), 901165)))
        << drive;
  }
  // Each on a bus of its own: two host adapters in the trace's addresses.
  std::set<int> adapters;
  for (const json& entry : r.trace)
    if (entry.is_object() && entry.value("kind", "") == "exec") adapters.insert(entry["ha"].get<int>());
  EXPECT_EQ(adapters.size(), 2u) << r.Describe();
  if (r.stepAt.count(1) && r.boxAt.count(kCompletionText))
    std::cout << "[ figures ] two drives: update wall time " << r.boxAt.at(kCompletionText) - r.stepAt.at(1)
              << " ms; required waits 20000 ms\n";
}

TEST_F(UsbDriveVirtualMachineTest, ADriveThatLeavesTheBusForGoodIsNeverReportedAsUpdated) {
  // One that never comes back after programming; one that drops off the bus
  // in the middle of its third chunk and never comes back.
  json gone = DefaultDrive();
  gone["usb"] = {{"leave_after_programming_ms", "never"}};
  json dropped = DefaultDrive();
  dropped["usb"] = {{"leave_during", {{"command", "write_memory"}, {"from_call", 3}, {"return_after_ms", "never"}}}};
  std::vector<std::string> untilFailure = {std::string(kAdministrator) + "=y", "[u] Update=u"};
  GuestCase neverBack{"never_back", OneAdapter({gone}), 1, untilFailure, {}, false};
  neverBack.steps.push_back(std::string(kDriveNotBack) + "=ENTER");
  GuestCase midCommand{"mid_command", OneAdapter({dropped}), 1, untilFailure, {}, false};
  midCommand.steps.push_back("Error 911!=ENTER");
  // And one whose first identification fails with a host adapter status,
  // which has no SCSI status to travel in on USB: a phase error, after which
  // the host resets the device (Linux's usb-storage resets the port, and
  // sends the Bulk-Only reset request only when that fails).
  json lost = DefaultDrive();
  lost["faults"] = json::array({{{"command", "read_identification"}, {"calls", 1}, {"status", "SS_ABORTED"}}});
  GuestCase phaseError{"phase_error", OneAdapter({lost}), 1,
                       {std::string(kAdministrator) + "=y", "NOT support ZOV vendor-unique command!=ENTER", "[e] Exit=e"},
                       {}, false};
  const auto console = Boot({neverBack, midCommand, phaseError});

  const CaseReport r = Report(console, "never_back");
  ASSERT_TRUE(r.complete) << r.Describe();
  EXPECT_TRUE(r.unscripted.empty()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[1], kDriveNotBack);
  EXPECT_EQ(r.end.substr(0, 7), "exit=0 ") << r.Describe();
  ASSERT_EQ(r.state.count(0), 1u) << r.Describe();
  EXPECT_EQ(r.state.at(0).at("programs"), "1") << "the drive was programmed before it left";
  EXPECT_TRUE(r.Has("usb_drive: drive 0 left the bus for good")) << r.Describe();

  const CaseReport m = Report(console, "mid_command");
  ASSERT_TRUE(m.complete) << m.Describe();
  EXPECT_TRUE(m.unscripted.empty()) << m.Describe();
  ASSERT_EQ(m.boxes.size(), 2u) << m.Describe();
  EXPECT_EQ(m.boxes[1], "Error 911!\nPlease contact your vendor!");
  ASSERT_EQ(m.state.count(0), 1u) << m.Describe();
  EXPECT_EQ(m.state.at(0).at("programs"), "0") << "a download cut short is never programmed";
  EXPECT_TRUE(m.Has("usb_drive: drive 0 takes write_memory and leaves the bus without answering")) << m.Describe();

  const CaseReport p = Report(console, "phase_error");
  ASSERT_TRUE(p.complete) << p.Describe();
  EXPECT_TRUE(p.unscripted.empty()) << p.Describe();
  EXPECT_EQ(p.end.substr(0, 7), "exit=0 ") << p.Describe();
  const auto administrator = std::find_if(p.lines.begin(), p.lines.end(),
                                          [](const std::string& l) { return l.rfind("STEP 0 ", 0) == 0; });
  const auto reset = std::find(administrator, p.lines.end(), "usb_drive: drive 0 disabled");
  ASSERT_NE(reset, p.lines.end()) << "the host reset the device\n" << p.Describe();
  EXPECT_NE(std::find(reset, p.lines.end(), "usb_drive: drive 0 enabled at high-speed"), p.lines.end()) << p.Describe();
  // The program saw a host error (SS_ERR, host status 0x14), no sense.
  bool failedAsHostError = false;
  for (const json& entry : p.trace) {
    if (entry.is_object() && entry.value("command", "") == "read_identification" && entry["status"] == 4 &&
        entry["ha_stat"] == 0x14 && entry["sense"].is_null())
      failedAsHostError = true;
  }
  EXPECT_TRUE(failedAsHostError) << p.Describe();
}

TEST_F(UsbDriveVirtualMachineTest, ADriveThatComesBackUnderANewHostAfterProgrammingIsFoundAgain) {
  // Away for longer than the ten ticks the run waits after programming: the
  // post-download wait finds nothing at the drive's address for a while and
  // waits it out.
  json drive = DefaultDrive();
  drive["usb"] = {{"leave_after_programming_ms", 15000}};
  const auto console = Boot({{"comes_back", OneAdapter({drive}), 1, WholeUpdate(), {}, false}});
  const CaseReport r = Report(console, "comes_back");
  ASSERT_TRUE(r.complete) << r.Describe();
  EXPECT_TRUE(r.Has("usb_drive: drive 0 back on the bus")) << r.Describe();
  EXPECT_TRUE(r.unscripted.empty()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[1], kCompletionText);
  // It came back as a new device: the kernel scanned it again (a new SCSI
  // host, a new sg node).
  const auto back = std::find_if(r.lines.begin(), r.lines.end(), [](const std::string& l) {
    return l.rfind("usb_drive: drive 0 back on the bus", 0) == 0;
  });
  ASSERT_NE(back, r.lines.end());
  EXPECT_NE(std::find(back, r.lines.end(), "usb_drive: drive 0 kernel 120000002400 i36 -> passed moved=36 residue=0 "
                                           "sense=00/00/00"),
            r.lines.end())
      << r.Describe();
  // Found again at the same address: the post-download wait's TEST UNIT READY
  // reached the drive, which reported its restart, and its INQUIRY answered.
  std::set<int> adapters;
  bool programmed = false, restartSeen = false, inquiryAfter = false;
  int awayTries = 0;
  for (const json& entry : r.trace) {
    if (!entry.is_object() || entry.value("kind", "") != "exec") continue;
    adapters.insert(entry["ha"].get<int>());
    if (entry["command"] == "program_flash") programmed = true;
    if (!programmed) continue;
    if (entry["command"] == "test_unit_ready" && entry["status"] == 0x82 && !restartSeen) ++awayTries;
    if (entry["command"] == "test_unit_ready" && entry["sense"].is_string() &&
        entry["sense"].get<std::string>().substr(0, 6) == "700006")
      restartSeen = true;
    if (entry["command"] == "inquiry" && entry["status"] == 1) inquiryAfter = true;
  }
  EXPECT_EQ(adapters.size(), 1u);
  EXPECT_TRUE(restartSeen) << r.Describe();
  EXPECT_TRUE(inquiryAfter) << r.Describe();
  // The drive was still away when the ten ticks after programming had
  // passed, and the wait went on a tick at a time (about five of them).
  EXPECT_GE(awayTries, 2) << r.Describe();
  ASSERT_EQ(r.state.count(0), 1u) << r.Describe();
  EXPECT_EQ(r.state.at(0).at("revision"), "DK73");
}

// The answers that a drive's departure takes with it. A drive that leaves
// the bus in the instant its PROGRAM FLASH status went out (the host may not
// have taken it), one that programs and leaves before sending the status (the
// host never gets it), and one that leaves while it holds the post-download
// wait's TEST UNIT READY and comes back 8 s later. Each is waited for and
// judged by the revision it comes back with: all three were updated.
TEST_F(UsbDriveVirtualMachineTest, AnAnswerTheDrivesDepartureCutsOffIsWaitedOutNotTakenForAFailure) {
  json atStatus = DefaultDrive();
  atStatus["usb"] = {{"leave_after_programming_ms", 6000}, {"leave_timing", "after_status"}};
  json beforeStatus = DefaultDrive();
  beforeStatus["usb"] = {{"leave_after_programming_ms", 6000}, {"leave_timing", "before_status"}};
  json duringReady = DefaultDrive();
  duringReady["usb"] = {{"leave_during", {{"command", "test_unit_ready"}, {"from_call", 1}, {"return_after_ms", 8000}}}};
  const auto console = Boot({{"leaves_at_status", OneAdapter({atStatus}), 1, WholeUpdate(), {}, false},
                             {"leaves_before_status", OneAdapter({beforeStatus}), 1, WholeUpdate(), {}, false},
                             {"leaves_during_ready", OneAdapter({duringReady}), 1, WholeUpdate(), {}, false}});

  // What the program saw of PROGRAM FLASH and of the first TEST UNIT READY
  // after it, as "status/host status/sense".
  const auto seen = [](const CaseReport& r, const std::string& command) {
    bool programmed = false;
    for (const json& entry : r.trace) {
      if (!entry.is_object() || entry.value("kind", "") != "exec") continue;
      const bool program = entry["command"] == "program_flash";
      if ((command == "program_flash" && program) || (programmed && entry["command"] == command))
        return std::to_string(entry["status"].get<int>()) + "/" + std::to_string(entry["ha_stat"].get<int>()) + "/" +
               (entry["sense"].is_null() ? "-" : entry["sense"].get<std::string>().substr(0, 6));
      programmed = programmed || program;
    }
    return std::string("none");
  };
  for (const char* name : {"leaves_at_status", "leaves_before_status", "leaves_during_ready"}) {
    SCOPED_TRACE(name);
    const CaseReport r = Report(console, name);
    ASSERT_TRUE(r.complete) << r.Describe();
    EXPECT_TRUE(r.unscripted.empty()) << r.Describe();
    ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
    EXPECT_EQ(r.boxes[1], kCompletionText) << r.Describe();
    EXPECT_TRUE(r.Has("usb_drive: drive 0 back on the bus")) << r.Describe();
    ASSERT_EQ(r.state.count(0), 1u) << r.Describe();
    EXPECT_EQ(r.state.at(0).at("revision"), "DK73");
    EXPECT_EQ(r.state.at(0).at("programs"), "1");
    std::cout << "[ figures ] " << name << ": program_flash " << seen(r, "program_flash")
              << ", first test_unit_ready after it " << seen(r, "test_unit_ready");
    if (r.stepAt.count(1) && r.boxAt.count(kCompletionText))
      std::cout << ", update wall time " << r.boxAt.at(kCompletionText) - r.stepAt.at(1) << " ms";
    std::cout << "\n";
  }
  // The drive that left before its status: the program never had it.
  EXPECT_NE(seen(Report(console, "leaves_before_status"), "program_flash").substr(0, 2), "1/");
  // The TEST UNIT READY cut off by the departure ended without an answer of
  // the drive's (no status of its own, no sense).
  const std::string cut = seen(Report(console, "leaves_during_ready"), "test_unit_ready");
  EXPECT_NE(cut.substr(0, 2), "1/") << cut;
  EXPECT_EQ(cut.substr(cut.size() - 2), "/-") << cut;
}

TEST_F(UsbDriveVirtualMachineTest, AShortSettingsPageAnswerIsNeitherJudgedNorWrittenBack) {
  // The drive answers the first READ SETTINGS PAGE with 100 of its 128 bytes
  // and GOOD, as a USB bridge may; the kernel carries that as a residue.
  json drive = DefaultDrive();
  drive["faults"] = json::array({{{"command", "read_settings_page"}, {"calls", 1}, {"short_answer", 100}}});
  aspisim::SimConfig parsed;
  ASSERT_EQ(aspisim::ParseConfig(OneAdapter({drive}).dump(), parsed), "");
  std::vector<std::string> steps = {std::string(kAdministrator) + "=y", "[u] Update=u",
                                    "The device does not match with this FW=ENTER"};
  const auto console = Boot({{"short_page", OneAdapter({drive}), 1, steps, {}, false}});
  const CaseReport r = Report(console, "short_page");
  ASSERT_TRUE(r.complete) << r.Describe();
  EXPECT_TRUE(r.unscripted.empty()) << r.Describe();
  ASSERT_EQ(r.boxes.size(), 2u) << r.Describe();
  EXPECT_EQ(r.boxes[1], "The device does not match with this FW !!! ");
  // The short answer reached the program as such: 100 bytes, GOOD.
  bool sawShortPage = false;
  for (const json& entry : r.trace) {
    if (!entry.is_object() || entry.value("kind", "") != "exec") continue;
    EXPECT_NE(entry["command"], "write_settings_page") << entry.dump();
    if (entry["command"] == "read_settings_page" && entry["data_in_len"] == 100 && entry["status"] == 1)
      sawShortPage = true;
  }
  EXPECT_TRUE(sawShortPage) << r.Describe();
  EXPECT_TRUE(r.Has("usb_drive: drive 0 command f30f02000000070080000000 i128 -> passed moved=100 residue=28"))
      << r.Describe();
  ASSERT_EQ(r.state.count(0), 1u) << r.Describe();
  EXPECT_EQ(r.state.at(0).at("page_writes"), "0");
  EXPECT_EQ(r.state.at(0).at("programs"), "0");
}

// What a person at a terminal saw: the screen's lines without the busy
// spinner (it turns with the time a command takes), each once, in the order
// they first came, and the boxes.
std::vector<std::string> SeenOnScreen(const CaseReport& report) {
  std::vector<std::string> seen;
  for (std::string line : report.Starting("SCREEN ")) {
    if (line.size() >= 2 && line[line.size() - 2] == ' ' && std::string("|/-\\").find(line.back()) != std::string::npos)
      line.resize(line.size() - 2);
    if (std::find(seen.begin(), seen.end(), line) == seen.end()) seen.push_back(line);
  }
  for (const auto& box : report.boxes) seen.push_back("BOX " + box);
  return seen;
}

std::vector<std::string> TraceText(const std::vector<json>& trace) {
  std::vector<std::string> lines;
  for (const json& entry : trace) lines.push_back(entry.dump());
  return lines;
}

// A capture through the real kernel and its replay there: USB drives captured
// with burnkit --capture by an ordinary user through the SG manager, the file
// handed to usb_drive, and the program's start-up on the replayed drives
// equal to its start-up on the captured ones: the SG manager's trace, the
// screen and the boxes. Among the drives one that answers its settings page
// short (the kernel's residue) and one that refuses a command with sense.
TEST_F(UsbDriveVirtualMachineTest, ACaptureOfUsbDrivesStartsUpOnItsReplayAsOnTheDrives) {
  json shortPage = DefaultDrive();
  shortPage["faults"] = json::array({{{"command", "read_settings_page"}, {"short_answer", 100}}});
  json refusing = DefaultDrive();
  refusing["target"] = 1;
  refusing["revision"] = "DK71";
  refusing["faults"] =
      json::array({{{"command", "read_drive_info"}, {"from_call", 1}, {"calls", 1}, {"sense", {6, 41, 0}}}});
  const std::vector<std::string> startUp = {std::string(kAdministrator) + "=y", "[e] Exit=e"};
  struct Set {
    std::string name;
    json config;
    int drives;
  };
  const Set sets[] = {{"one", OneAdapter({DefaultDrive()}), 1}, {"two", OneAdapter({shortPage, refusing}), 2}};
  std::vector<GuestCase> cases;
  for (const Set& set : sets) {
    GuestCase original{set.name, set.config, set.drives, startUp, {}, false};
    original.capture = true;
    GuestCase replay{set.name + "_replay", json(), set.drives, startUp, {}, false};
    replay.configFile = "/tmp/" + set.name + ".capture.json";
    cases.push_back(original);
    cases.push_back(replay);
  }
  const auto console = Boot(cases);

  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    const CaseReport o = Report(console, set.name);
    const CaseReport r = Report(console, set.name + "_replay");
    ASSERT_TRUE(o.complete) << o.Describe();
    ASSERT_TRUE(r.complete) << r.Describe();
    ASSERT_FALSE(o.Has("SG_MISSING")) << o.Describe();
    ASSERT_FALSE(r.Has("SG_MISSING")) << "usb_drive did not take the capture\n" << r.Describe();

    // The capture: nothing but reads went through the kernel, and the file
    // is one the simulator takes.
    const auto says = o.Starting("CAPTURE_SAYS ");
    EXPECT_NE(std::find(says.begin(), says.end(), "Written to /tmp/" + set.name + ".capture.json."), says.end())
        << o.Describe();
    std::size_t reads = 0;
    for (const auto& line : o.Starting("CAPTURE_TRACE ")) {
      const json entry = json::parse(line, nullptr, false);
      if (!entry.is_object() || entry.value("kind", "") != "exec") continue;
      ++reads;
      const std::string command = entry["command"];
      EXPECT_TRUE(command == "inquiry" || command == "read_drive_info" || command == "read_identification" ||
                  command == "read_settings_page" || command == "read_flash_size")
          << command << " reached a drive";
      EXPECT_EQ(entry["data_out_len"], 0) << line;
    }
    EXPECT_GE(reads, 9u * set.drives) << o.Describe();
    std::string file;
    for (const auto& line : o.Starting("CAPTURED ")) file += line + "\n";
    aspisim::SimConfig parsed;
    ASSERT_EQ(aspisim::ParseConfig(file, parsed), "") << file;

    // The replay starts up as the drives did, byte for byte.
    EXPECT_GE(o.trace.size(), 10u) << o.Describe();
    EXPECT_EQ(TraceText(r.trace), TraceText(o.trace)) << file;
    EXPECT_EQ(SeenOnScreen(r), SeenOnScreen(o)) << file;
    EXPECT_EQ(r.end.substr(0, r.end.find(' ')), o.end.substr(0, o.end.find(' ')));
    EXPECT_EQ(r.unscripted, o.unscripted);
  }
  // The short answer came through the kernel as one and was captured as one;
  // so was the refusal, with its sense.
  std::string two;
  for (const auto& line : Report(console, "two").Starting("CAPTURED ")) two += line + "\n";
  // Each USB drive is on a bus, and an adapter, of its own.
  const json captured = json::parse(two);
  json devices = json::array();
  for (const json& adapter : captured["adapters"])
    for (const json& device : adapter["devices"]) devices.push_back(device);
  ASSERT_EQ(devices.size(), 2u) << two;
  EXPECT_EQ(devices[0]["faults"], json::parse(R"([{"command": "read_settings_page", "from_call": 1, "short_answer": 100}])"))
      << two;
  EXPECT_EQ(devices[1]["faults"],
            json::parse(R"([{"command": "read_drive_info", "from_call": 1, "calls": 1, "sense": [6, 41, 0]}])"))
      << two;
  EXPECT_EQ(devices[1]["revision"], "DK71");
}

TEST_F(UsbDriveVirtualMachineTest, ScriptsUsbDriveUpAndDownLeaveTheMachineAsTheyFoundIt) {
  // The initramfs leaves the guest's root directory 1777; a machine's is
  // 0755, and root runs no tool that others could have changed.
  const std::string script =
      "chmod 0755 /\n"
      "echo \"BEFORE $(cut -d' ' -f1 /proc/modules | sort | tr '\\n' ' ')\"\n"
      "/repo/scripts/usb-drive up 2>&1 | sed 's/^/UP /'\n"
      "for d in /sys/class/scsi_generic/*; do echo \"NODE ${d##*/} $(cat $d/device/vendor $d/device/model "
      "$d/device/rev | tr -s ' \\n' ' ') $(ls -ln /dev/${d##*/} | cut -c1-10)\"; done\n"
      "grep -q ' /sys/kernel/config ' /proc/mounts && echo CONFIGFS_MOUNTED\n"
      "ls /sys/kernel/config/usb_gadget | sed 's/^/GADGET /'\n"
      "/repo/scripts/usb-drive down 2>&1 | sed 's/^/DOWN /'\n"
      "echo \"AFTER $(cut -d' ' -f1 /proc/modules | sort | tr '\\n' ' ')\"\n"
      "grep -q ' /sys/kernel/config ' /proc/mounts && echo CONFIGFS_STILL_MOUNTED\n"
      "ls /dev | grep -q '^ffs-' && echo FUNCTIONFS_LEFT\n"
      "ls /dev | grep '^sg[0-9]' | sed 's/^/NODE_LEFT /'\n";
  const auto console = Boot({}, script);
  std::string all;
  std::vector<std::string> nodes;
  std::string before, after;
  for (const auto& line : console) {
    all += line + "\n";
    if (line.rfind("NODE ", 0) == 0) nodes.push_back(line.substr(5));
    if (line.rfind("BEFORE ", 0) == 0) before = line.substr(7);
    if (line.rfind("AFTER ", 0) == 0) after = line.substr(6);
  }
  ASSERT_NE(all.find("GUEST_DONE"), std::string::npos) << all;
  EXPECT_NE(all.find("UP usb_drive: ready, 1 drive(s)"), std::string::npos) << all;
  // The default drive, as the kernel sees it on the USB bus: an sg node the
  // group cdrom may use.
  ASSERT_EQ(nodes.size(), 1u) << all;
  EXPECT_NE(nodes[0].find("ZOV DVD-RW VNL-207 DK70 "), std::string::npos) << nodes[0];
  EXPECT_NE(nodes[0].find(" crw-rw----"), std::string::npos) << nodes[0];
  EXPECT_NE(all.find("UP   /dev/sg"), std::string::npos) << "up names the node\n" << all;
  EXPECT_NE(all.find("CONFIGFS_MOUNTED"), std::string::npos) << all;
  EXPECT_NE(all.find("GADGET burnkit0"), std::string::npos) << all;
  // down: the drive's last state, and nothing left behind.
  EXPECT_NE(all.find("DOWN usb_drive: drive 0 state revision=DK70"), std::string::npos) << all;
  EXPECT_EQ(before, after) << all;
  EXPECT_EQ(all.find("CONFIGFS_STILL_MOUNTED"), std::string::npos) << all;
  EXPECT_EQ(all.find("FUNCTIONFS_LEFT"), std::string::npos) << all;
  EXPECT_EQ(all.find("NODE_LEFT"), std::string::npos) << all;
}

}  // namespace
}  // namespace burnkit::vm
