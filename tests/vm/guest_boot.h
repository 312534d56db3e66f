// What every test guest shares: the Debian kernel and its modules in the
// initramfs, QEMU's command line, and the Wine tree of scripts/make-wine32-root
// mounted as a writable root to chroot into. The tests differ in what their
// guests run, not in how a guest is booted.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "initramfs.h"

namespace burnkit::vm {

// A host directory handed to the guest by 9p, read-only; the tag names it
// towards the guest (at most 31 characters).
struct Share {
  std::string tag;
  std::filesystem::path hostPath;
};

// The tag of the Wine tree among the shares.
inline constexpr char kWineRootTag[] = "wineroot";

std::string ShellQuote(const std::string& text);

// The kernel's modules into the initramfs, with /modules/order listing them in
// the order they load (modules.list); false when one is missing.
bool AddGuestModules(Initramfs& image, const std::filesystem::path& kernelDirectory);

struct QemuOptions {
  int memoryMb = 1536;
  int processors = 1;
  int timeLimitSeconds = 480;
  std::vector<Share> shares;
};

// The whole command: QEMU under software emulation on the serial console,
// ended by timeout after the limit; its output is the guest's console.
std::string QemuCommand(const std::filesystem::path& kernelDirectory, const std::string& initramfs,
                        const QemuOptions& options);

// The init script's lines that mount the Wine tree read-only with a tmpfs
// overlay on top at /newroot (the prefix needs to write), the other shares at
// their host paths inside it, and /proc, /sys, /dev (and /dev/shm) there, so
// that `chroot /newroot` runs Wine. A failed mount calls fail (which the
// script defines) with what failed.
std::string WineRootMounts(const std::vector<Share>& shares);

// A command's output, whole, and text taken apart into lines without their
// carriage returns.
std::string RunCommand(const std::string& command);
std::vector<std::string> Lines(const std::string& text);

}  // namespace burnkit::vm
