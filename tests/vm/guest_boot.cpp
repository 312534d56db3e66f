/*
 * Provides the shared steps for booting a test guest. AddGuestModules copies the kernel's modules
 * into an Initramfs, and QemuCommand builds the shell command that boots that image with the given
 * 9p shares. WineRootMounts writes init-script lines that mount those same shares inside the
 * guest, matched by tag. RunCommand runs the QEMU command and captures the guest console, and
 * Lines splits that output for checking.
 */
#include "guest_boot.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

namespace burnkit::vm {

namespace fs = std::filesystem;

namespace {

// QEMU's option syntax doubles a comma inside a value.
std::string QemuValue(const std::string& text) {
  // For example "a,b" becomes "a,,b", so QEMU does not read the comma as the start of its next
  // option.
  std::string out;
  for (char c : text) out += c == ',' ? std::string(",,") : std::string(1, c);
  return out;
}

}  // namespace

// The text is wrapped in single quotes, and each inner quote closes the quoting, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

bool AddGuestModules(Initramfs& image, const fs::path& kernelDirectory) {
  std::ifstream list(kernelDirectory / "modules.list");
  std::string order;
  // If modules.list cannot be opened, the loop reads nothing, an empty /modules/order is still
  // added, and the result is false.
  bool all = static_cast<bool>(list);
  for (std::string module; std::getline(list, module);) {
    if (module.empty()) continue;
    // The call comes before && all so that every module is still tried after one fails; a missing
    // module is still listed in order.
    all = image.AddHostFile("/modules/" + module, (kernelDirectory / "modules" / module).string(), false) && all;
    order += module + "\n";
  }
  image.AddFile("/modules/order", order, false);
  return all;
}

std::string QemuCommand(const fs::path& kernelDirectory, const std::string& initramfs, const QemuOptions& options) {
  std::string command = "timeout -k 5 " + std::to_string(options.timeLimitSeconds) +
                        " qemu-system-x86_64 -nodefaults -display none -no-reboot -machine pc -accel tcg";
  if (options.processors > 1) command += " -smp " + std::to_string(options.processors);
  command += " -m " + std::to_string(options.memoryMb) + " -serial stdio -monitor none -kernel " +
             (kernelDirectory / "vmlinuz").string() + " -initrd " + initramfs +
             " -append 'console=ttyS0 panic=-1 quiet'";
  // Each host path is escaped for QEMU and then the whole option is shell-quoted, so commas and
  // quotes in a path survive both layers; the tag is not escaped.
  for (const auto& share : options.shares)
    command += " -virtfs " + ShellQuote("local,path=" + QemuValue(share.hostPath.string()) + ",mount_tag=" + share.tag +
                                        ",security_model=none,readonly=on,multidevs=remap");
  // QEMU's own errors are merged into the captured console output.
  return command + " 2>&1";
}

std::string WineRootMounts(const std::vector<Share>& shares) {
  const std::string nineP = "mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=512000,cache=loose ";
  std::string s =
      "mkdir -p /lower /rw /newroot\n" + nineP + kWineRootTag +
      " /lower || fail 'mount of the Wine tree'\n"
      "mount -t tmpfs -o size=1536m tmpfs /rw\n"
      "mkdir -p /rw/upper /rw/work\n"
      "mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot"
      " || fail 'overlay over the Wine tree'\n";
  for (const auto& share : shares) {
    // The Wine tree is already mounted at /lower under the overlay.
    if (share.tag == kWineRootTag) continue;
    // Other shares are mounted at their host paths on the writable overlay, so they can be reached
    // after chroot.
    const std::string at = ShellQuote("/newroot" + share.hostPath.string());
    s += "mkdir -p " + at + "\n" + nineP + share.tag + " " + at + " || fail 'mount of " + share.tag + "'\n";
  }
  s +=
      "mount -t proc proc /newroot/proc\n"
      "mount -t sysfs sysfs /newroot/sys\n"
      "mount -t devtmpfs devtmpfs /newroot/dev\n"
      "mkdir -p /newroot/dev/shm /newroot/dev/pts /newroot/tmp /newroot/root\n"
      "mount -t tmpfs tmpfs /newroot/dev/shm\n"
      "chmod 1777 /newroot/tmp\n";
  return s;
}

std::string RunCommand(const std::string& command) {
  // The pclose deleter closes the pipe on every return; if popen fails, the result is empty, the
  // same as a command that printed nothing.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The serial console adds a CR, and Wine's text-mode output one more.
    while (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace burnkit::vm
