// The 32-bit Windows build's tests under 32-bit Wine. This machine's kernel
// runs no 32-bit code, so they run in the test guest: a Debian kernel booted
// under QEMU (software emulation) whose root is the Debian tree with Wine
// that scripts/make-wine32-root makes, shared read-only by 9p with a tmpfs
// overlay on top for the Wine prefix. The source tree and the i686 build tree
// are shared at the paths they have here, since the test binaries name files
// of both by their absolute paths (the simulator's examples, the built DLL).
//
// Needs the kernel of scripts/fetch-guest-kernel, .deps/wine32-root and the
// i686 build (BURNKIT_WIN32_BUILD_DIR); skipped without any of them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "guest_boot.h"
#include "initramfs.h"

namespace burnkit::vm {
namespace {

namespace fs = std::filesystem;

constexpr char kBusybox[] = "/bin/busybox";

// Each runs all of its cases in one Wine process: a process costs 13-19 s to
// start under software emulation. The list is tests/vm/wine32_test_binaries.txt.
std::vector<std::string> TestBinaries() {
  std::vector<std::string> names;
  std::istringstream in(WINE32_TEST_BINARIES);
  for (std::string name; in >> name;) names.push_back(name);
  return names;
}
const std::vector<std::string> kTestBinaries = TestBinaries();

// A binary that runs longer than this has hung; the whole guest, that it
// has hung on booting or on Wine itself. Both only end a fault.
constexpr int kBinaryTimeLimitSeconds = 900;
constexpr int kGuestTimeLimitSeconds = 2400;

// What runs inside the Wine tree, as root of the chroot: the prefix, one
// persistent server, then each binary with its output kept and shown only
// when it fails. Times come from the guest's clock, so they are the guest's
// view (Wine's start, each binary) without the boot.
std::string RunScript(const fs::path& binDirectory) {
  std::string s =
      "#!/bin/sh\n"
      "export HOME=/root WINEPREFIX=/root/prefix WINEARCH=win32 WINEDEBUG=-all\n"
      // Wine's own wnaspi32.dll is a stub that it would load in place of the
      // build's; no prompts for Mono and Gecko.
      "export WINEDLLOVERRIDES='wnaspi32=n;mscoree=;mshtml='\n"
      "now() { date +%s.%N; }\n"
      "since() { awk -v a=\"$1\" -v b=\"$(now)\" 'BEGIN { printf \"%.1f\", b - a }'; }\n"
      "t=$(now)\n"
      "wineboot -i </dev/null >/tmp/wineboot.log 2>&1\n"
      "rc=$?\n"
      // Under a heavy load wineboot has been seen to give up on loading
      // kernel32 (c0000135) while making the prefix; once more, as an
      // update of what it made, and both outcomes reported.
      "if [ $rc -ne 0 ]; then sed 's/^/WINEBOOT_FIRST_SAYS /' /tmp/wineboot.log; wineserver -w; "
      "echo \"WINE_PREFIX_RETRY first rc=$rc\"; wineboot -u </dev/null >/tmp/wineboot.log 2>&1; rc=$?; fi\n"
      "wineserver -w\n"
      "echo \"WINE_PREFIX rc=$rc seconds=$(since $t)\"\n"
      "[ $rc -eq 0 ] || sed 's/^/WINEBOOT_SAYS /' /tmp/wineboot.log\n"
      "wineserver -p </dev/null >/dev/null 2>&1\n"
      // The first process after the server starts the session's own
      // (services, devices); the second is what every test binary pays.
      "t=$(now); wine cmd /c exit </dev/null >/dev/null 2>&1; echo \"WINE_FIRST_START rc=$? seconds=$(since $t)\"\n"
      "t=$(now); wine cmd /c exit </dev/null >/dev/null 2>&1; echo \"WINE_START rc=$? seconds=$(since $t)\"\n"
      "cd " + ShellQuote(binDirectory.string()) + "\n"
      "for name in";
  for (const auto& name : kTestBinaries) s += " " + name;
  s += "; do\n"
       "  t=$(now)\n"
       "  timeout -k 10 " + std::to_string(kBinaryTimeLimitSeconds) +
       " wine ./$name.exe </dev/null >/tmp/$name.log 2>&1\n"
       "  rc=$?\n"
       "  echo \"RESULT $name rc=$rc seconds=$(since $t)\"\n"
       "  grep -a -E '^\\[  (PASSED|FAILED|SKIPPED) +\\]|^\\[==========\\] [0-9]+ tests? from .* ran' /tmp/$name.log"
       " | sed \"s/^/SUMMARY $name /\"\n"
       "  if [ $rc -ne 0 ]; then\n"
       "    echo \"OUTPUT_BEGIN $name\"; cat /tmp/$name.log; echo; echo \"OUTPUT_END $name\"\n"
       "  fi\n"
       "done\n"
       "wineserver -k\n"
       "echo RUN_DONE\n";
  return s;
}

// The guest's init (busybox): modules, the shares, the overlay that makes the
// Wine tree writable, the chroot, then power off whatever happened.
std::string Init(const std::vector<Share>& shares) {
  return "#!/bin/busybox sh\n"
         "/bin/busybox mkdir -p /proc /sys /dev /tmp /sbin /usr/bin /usr/sbin\n"
         "/bin/busybox --install -s\n"
         "mount -t proc proc /proc\n"
         "mount -t sysfs sysfs /sys\n"
         "mount -t devtmpfs devtmpfs /dev\n"
         "for m in $(cat /modules/order); do insmod /modules/$m || echo \"MODULE_FAILED $m\"; done\n"
         "fail() { echo \"GUEST_FAILED $1\"; poweroff -f; }\n" +
         WineRootMounts(shares) +
         "cp /guest/run.sh /newroot/tmp/burnkit-run.sh\n"
         "echo GUEST_READY\n"
         "chroot /newroot /bin/sh /tmp/burnkit-run.sh\n"
         "echo \"RUN_EXIT $?\"\n"
         "poweroff -f\n";
}

struct BinaryResult {
  int rc = -1;
  std::string seconds;
  std::vector<std::string> summary;
  std::string output;  // the whole gtest output, kept only when it failed
};

class Wine32VirtualMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = fs::path(GUEST_KERNEL_DIR);
    wineRoot_ = fs::path(WINE32_ROOT_DIR);
    build_ = fs::path(WIN32_BUILD_DIR);
    if (!fs::exists(kernel_ / "vmlinuz") || !fs::exists(kernel_ / "modules.list"))
      GTEST_SKIP() << "no guest kernel in " << kernel_ << "; scripts/setup-deps (scripts/fetch-guest-kernel) fetches it";
    if (!fs::exists(wineRoot_ / ".burnkit-wine32-root"))
      GTEST_SKIP() << "no Wine tree in " << wineRoot_ << "; scripts/make-wine32-root makes it";
    if (build_.empty() || !fs::exists(build_ / "CMakeCache.txt"))
      GTEST_SKIP() << "no 32-bit Windows build in \"" << build_.string()
                   << "\"; configure one with cmake/mingw-i686.cmake and name it in BURNKIT_WIN32_BUILD_DIR";
    std::string missing;
    for (const auto& name : kTestBinaries)
      if (!fs::exists(build_ / "bin" / (name + ".exe"))) missing += " " + name;
    if (!missing.empty())
      GTEST_SKIP() << "the 32-bit build in " << build_ << " lacks" << missing << ".exe; build them there";
    std::ifstream list(kernel_ / "modules.list");
    std::string modules((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
    for (const char* module : {"9p.ko", "9pnet_virtio.ko", "overlay.ko"})
      if (modules.find(module) == std::string::npos)
        GTEST_SKIP() << "the guest kernel in " << kernel_ << " was fetched without " << module
                     << "; scripts/fetch-guest-kernel fetches it anew";
    work_ = fs::temp_directory_path() / ("burnkit-wine32-vm-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  std::vector<Share> Shares() const {
    return {{kWineRootTag, wineRoot_}, {"source", fs::path(SOURCE_DIR)}, {"win32build", build_}};
  }

  std::string BuildInitramfs() {
    Initramfs image;
    EXPECT_TRUE(image.AddHostFile("/bin/busybox", kBusybox, true)) << "busybox-static is not installed";
    EXPECT_TRUE(AddGuestModules(image, kernel_)) << "a module of " << kernel_ << " is missing";
    image.AddFile("/guest/run.sh", RunScript(build_ / "bin"), true);
    image.AddDirectory("/tmp");
    image.AddFile("/init", Init(Shares()), true);
    const std::string path = (work_ / "initramfs.cpio").string();
    EXPECT_TRUE(image.Write(path));
    return path;
  }

  std::string Boot(const std::string& initramfs) {
    QemuOptions options;
    options.memoryMb = 3072;
    options.processors = 2;
    options.timeLimitSeconds = kGuestTimeLimitSeconds;
    options.shares = Shares();
    return RunCommand(QemuCommand(kernel_, initramfs, options));
  }

  fs::path kernel_;
  fs::path wineRoot_;
  fs::path build_;
  fs::path work_;
};

TEST_F(Wine32VirtualMachineTest, EachTestBinaryOfThe32BitBuildPassesUnder32BitWine) {
  const auto started = std::chrono::steady_clock::now();
  const std::string console = Boot(BuildInitramfs());
  const auto bootToPowerOff =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
  const auto lines = Lines(console);

  std::map<std::string, BinaryResult> results;
  std::map<std::string, std::string> wine;  // WINE_PREFIX, WINE_FIRST_START, WINE_START -> their line
  bool done = false;
  const std::regex resultLine(R"re(RESULT (\w+) rc=(\d+) seconds=([0-9.]+))re");
  const std::regex summaryLine(R"re(SUMMARY (\w+) (.*))re");
  const std::regex wineLine(R"re((WINE_PREFIX|WINE_FIRST_START|WINE_START) (rc=\d+ seconds=[0-9.]+))re");
  std::string capturing;
  for (const auto& line : lines) {
    std::smatch m;
    if (!capturing.empty()) {
      if (line == "OUTPUT_END " + capturing) capturing.clear();
      else results[capturing].output += line + "\n";
      continue;
    }
    if (std::regex_match(line, m, resultLine)) {
      results[m[1]].rc = std::stoi(m[2]);
      results[m[1]].seconds = m[3];
    } else if (std::regex_match(line, m, summaryLine)) {
      results[m[1]].summary.push_back(m[2]);
    } else if (std::regex_match(line, m, wineLine)) {
      wine[m[1]] = m[2];
    } else if (line.rfind("OUTPUT_BEGIN ", 0) == 0) {
      capturing = line.substr(13);
    } else if (line == "RUN_DONE") {
      done = true;
    }
    EXPECT_NE(line.rfind("MODULE_FAILED ", 0), 0u) << line;
    EXPECT_NE(line.rfind("GUEST_FAILED ", 0), 0u) << line << "\n" << console;
  }

  // The figures, for whoever runs it with ctest -V.
  std::cout << "guest boot to power-off: " << bootToPowerOff << " s\n";
  for (const char* what : {"WINE_PREFIX", "WINE_FIRST_START", "WINE_START"})
    std::cout << what << " " << wine[what] << "\n";
  for (const auto& name : kTestBinaries)
    std::cout << name << ": rc=" << results[name].rc << " " << results[name].seconds << " s"
              << (results[name].summary.empty() ? "" : "  " + results[name].summary.back()) << "\n";

  ASSERT_TRUE(wine.count("WINE_PREFIX") && wine["WINE_PREFIX"].rfind("rc=0 ", 0) == 0)
      << "the 32-bit prefix was not made\n" << console;
  ASSERT_TRUE(done) << "the guest stopped before running every binary\n" << console;
  for (const auto& name : kTestBinaries) {
    SCOPED_TRACE(name);
    const auto& r = results[name];
    ASSERT_NE(r.rc, -1) << name << " did not run\n" << console;
    std::string summary;
    for (const auto& s : r.summary) summary += "  " + s + "\n";
    if (r.rc != 0) {
      ADD_FAILURE() << name << " failed under 32-bit Wine (exit " << r.rc << "):\n" << r.output;
      continue;
    }
    // Exit 0 without gtest's closing lines would be a binary that ran no case.
    bool passed = false;
    for (const auto& s : r.summary) passed = passed || s.rfind("[  PASSED  ]", 0) == 0;
    EXPECT_TRUE(passed) << name << " ended with 0 but printed no passing summary:\n" << summary << console;
    for (const auto& s : r.summary) EXPECT_NE(s.rfind("[  FAILED  ]", 0), 0u) << name << ": " << s;
  }
}

}  // namespace
}  // namespace burnkit::vm
