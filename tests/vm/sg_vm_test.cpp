// The SG manager against SCSI CD/DVD drives that nobody here wrote: QEMU's
// emulated drives, in a Debian kernel booted under QEMU (software emulation),
// two on virtio-scsi and two behind AHCI (ATAPI), each pair one with a medium
// and one empty. Inside, the program's start-up and its commands run through
// the manager (tests/vm/guest_check.cpp); here the lines they print are judged.
//
// Needs the kernel that scripts/setup-deps fetches into .deps/guest-kernel
// (skipped without it), qemu-system-x86_64 and busybox-static; no network.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "initramfs.h"

namespace burnkit::vm {
namespace {

namespace fs = std::filesystem;

constexpr char kBusybox[] = "/bin/busybox";
// The guest boots, checks and powers off in well under a minute; this only
// ends a guest that hangs.
constexpr int kGuestTimeLimitSeconds = 240;
constexpr int kDrives = 4;

std::string Init(const std::vector<std::string>& libraryDirectories) {
  std::string path;
  for (const auto& d : libraryDirectories) path += (path.empty() ? "" : ":") + d;
  return "#!/bin/busybox sh\n"
         "/bin/busybox mkdir -p /proc /sys /dev /tmp /sbin /usr/bin /usr/sbin\n"
         "/bin/busybox --install -s\n"
         "mount -t proc proc /proc\n"
         "mount -t sysfs sysfs /sys\n"
         "mount -t devtmpfs devtmpfs /dev\n"
         "for m in $(cat /modules/order); do insmod /modules/$m || echo \"MODULE_FAILED $m\"; done\n"
         // The drives appear as the controllers probe them.
         "i=0\n"
         "while [ $i -lt 300 ]; do\n"
         "  n=$(ls /dev | grep -c '^sg[0-9]')\n"
         "  [ \"$n\" -ge " + std::to_string(kDrives) + " ] && break\n"
         "  sleep 0.1; i=$((i+1))\n"
         "done\n"
         "echo \"SG_NODES $(ls /dev | grep -c '^sg[0-9]')\"\n"
         "cd /guest\n"
         "LD_LIBRARY_PATH=" + path + " HOME=/tmp ASAN_OPTIONS=detect_leaks=0 ./sg_guest_check\n"
         "echo \"EXIT $?\"\n"
         "poweroff -f\n";
}

std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

struct DriveReport {
  unsigned address = 0;
  std::string adapter;
  std::map<std::string, std::string> commands;  // name -> "ok=.. status=.. sense=.."
  std::string text;
};

class SgVirtualMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_ = fs::path(GUEST_KERNEL_DIR);
    if (!fs::exists(kernel_ / "vmlinuz") || !fs::exists(kernel_ / "modules.list"))
      GTEST_SKIP() << "no guest kernel in " << kernel_ << "; scripts/setup-deps (scripts/fetch-guest-kernel) fetches it";
    work_ = fs::temp_directory_path() / ("burnkit-vm-" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (!work_.empty()) fs::remove_all(work_);
  }

  std::string BuildInitramfs() {
    Initramfs image;
    EXPECT_TRUE(image.AddHostFile("/bin/busybox", kBusybox, true)) << "busybox-static is not installed";
    std::ifstream list(kernel_ / "modules.list");
    std::string order;
    for (std::string module; std::getline(list, module);) {
      if (module.empty()) continue;
      EXPECT_TRUE(image.AddHostFile("/modules/" + module, (kernel_ / "modules" / module).string(), false)) << module;
      order += module + "\n";
    }
    image.AddFile("/modules/order", order, false);
    std::vector<std::string> libraryDirectories;
    EXPECT_TRUE(image.AddHostFile("/guest/sg_guest_check", GUEST_CHECK_PATH, true));
    EXPECT_TRUE(image.AddHostFile("/guest/wnaspi32.dll", SG_MODULE_PATH, true));
    EXPECT_TRUE(image.AddLibrariesOf(GUEST_CHECK_PATH, libraryDirectories));
    image.AddLibrariesOf(SG_MODULE_PATH, libraryDirectories);
    image.AddDirectory("/tmp");
    image.AddFile("/init", Init(libraryDirectories), true);
    const std::string path = (work_ / "initramfs.cpio").string();
    EXPECT_TRUE(image.Write(path));
    return path;
  }

  std::string Boot(const std::string& initramfs) {
    const std::string medium = (work_ / "medium.iso").string();
    std::ofstream(medium, std::ios::binary) << std::string(2048 * 512, '\0');
    auto drive = [&](const std::string& id, bool withMedium) {
      return " -drive if=none,id=" + id + ",media=cdrom" +
             (withMedium ? ",format=raw,readonly=on,file=" + medium : std::string{});
    };
    const std::string command =
        "timeout -k 5 " + std::to_string(kGuestTimeLimitSeconds) +
        " qemu-system-x86_64 -nodefaults -display none -no-reboot -machine pc -accel tcg -m 1024"
        " -serial stdio -monitor none"
        " -kernel " + (kernel_ / "vmlinuz").string() + " -initrd " + initramfs +
        " -append 'console=ttyS0 panic=-1 quiet'"
        " -device ahci,id=ahci" + drive("ahci_medium", true) + " -device ide-cd,bus=ahci.0,drive=ahci_medium" +
        drive("ahci_empty", false) + " -device ide-cd,bus=ahci.1,drive=ahci_empty" +
        " -device virtio-scsi-pci,id=vscsi" + drive("virtio_medium", true) +
        " -device scsi-cd,bus=vscsi.0,scsi-id=0,lun=0,drive=virtio_medium" + drive("virtio_empty", false) +
        " -device scsi-cd,bus=vscsi.0,scsi-id=1,lun=0,drive=virtio_empty 2>&1";
    return RunCommand(command);
  }

  fs::path kernel_;
  fs::path work_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

TEST_F(SgVirtualMachineTest, TheProgramFindsQemuDrivesOnVirtioScsiAndAhciAndTheirAnswersReachIt) {
  const std::string console = Boot(BuildInitramfs());
  const auto lines = Lines(console);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  ASSERT_TRUE(has("DONE") && has("EXIT 0")) << console;
  EXPECT_TRUE(has("SG_NODES " + std::to_string(kDrives))) << console;

  std::map<unsigned, std::string> adapters;
  std::vector<DriveReport> drives;
  unsigned driveCount = 0;
  std::string window;
  std::vector<std::string> items;
  const std::regex adapterLine(R"re(ADAPTER (\d+) "(.*)")re");
  const std::regex driveLine(R"re(DRIVE (\d+) address=([0-9a-f]{4}))re");
  const std::regex cmdLine(R"re(CMD (\d+) (\w+) (.*))re");
  const std::regex textLine(R"re(TEXT (\d+) "(.*)")re");
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, adapterLine)) adapters[std::stoul(m[1])] = m[2];
    else if (std::regex_match(line, m, driveLine)) drives.push_back({static_cast<unsigned>(std::stoul(m[2], nullptr, 16)), {}, {}, {}});
    else if (std::regex_match(line, m, cmdLine)) drives.at(std::stoul(m[1])).commands[m[2]] = m[3];
    else if (std::regex_match(line, m, textLine)) drives.at(std::stoul(m[1])).text = m[2];
    else if (line.rfind("DRIVES ", 0) == 0) driveCount = static_cast<unsigned>(std::stoul(line.substr(7)));
    else if (line.rfind("WINDOW ", 0) == 0) window = line;
    else if (line.rfind("ITEM ", 0) == 0) items.push_back(line);
    EXPECT_NE(line.rfind("FAILURE ", 0), 0u) << line;
    EXPECT_NE(line.rfind("MODULE_FAILED ", 0), 0u) << line;
  }

  // Discovery, through the program's start-up: all four drives, each with
  // its INQUIRY text, on adapters named after both controllers.
  ASSERT_EQ(driveCount, static_cast<unsigned>(kDrives)) << console;
  ASSERT_EQ(drives.size(), static_cast<std::size_t>(kDrives));
  std::map<std::string, std::vector<const DriveReport*>> byController;
  for (auto& drive : drives) {
    drive.adapter = adapters[drive.address >> 8];
    // The sense bytes after a success are whatever the last failure left.
    EXPECT_EQ(drive.commands["inquiry"].substr(0, 13), "ok=1 status=1") << drive.adapter;
    EXPECT_EQ(drive.text.substr(0, 8), "QEMU    ") << drive.text;
    EXPECT_NE(drive.text.find("QEMU ", 8), std::string::npos) << "product " << drive.text;
    const std::string controller = drive.adapter.substr(0, drive.adapter.find(' '));
    byController[controller].push_back(&drive);
    // A vendor-unique command: refused by the drive with ILLEGAL REQUEST,
    // INVALID COMMAND OPERATION CODE, and a failure status (SS_ERR).
    EXPECT_EQ(drive.commands["read_identification"], "ok=0 status=4 sense=05/20/00") << drive.adapter;
  }
  ASSERT_EQ(byController.size(), 2u) << console;
  for (const char* controller : {"ahci", "virtio_scsi"}) {
    const auto& pair = byController[controller];
    ASSERT_EQ(pair.size(), 2u) << controller << "\n" << console;
    // In address order the drive with the medium comes first (AHCI port 0,
    // virtio-scsi target 0): ready; the empty one: MEDIUM NOT PRESENT.
    EXPECT_EQ(pair[0]->commands.at("test_unit_ready").substr(0, 13), "ok=1 status=1") << controller;
    EXPECT_EQ(pair[1]->commands.at("test_unit_ready"), "ok=0 status=4 sense=02/3a/00") << controller;
  }

  // The window after start-up with drives that answer no vendor-unique
  // command: no Update button. Once the start-up lists the drives, it lists
  // all four and says that none is compatible; the start-up of discovery
  // alone leaves the list empty and Panel1 as designed.
  ASSERT_FALSE(window.empty()) << console;
  EXPECT_NE(window.find("pctrl_showing=0 bbflash_usable=0"), std::string::npos) << window;
  if (items.empty()) {
    EXPECT_NE(window.find("panel1=\"Can't recognize device!\""), std::string::npos) << window;
  } else {
    EXPECT_EQ(items.size(), static_cast<std::size_t>(kDrives)) << console;
    EXPECT_NE(window.find("panel1=\"No compatible device is detected!\""), std::string::npos) << window;
    for (const auto& item : items) EXPECT_NE(item.find("QEMU"), std::string::npos) << item;
  }
}

}  // namespace
}  // namespace burnkit::vm
