// usb_drive: simulated ZOV drives as USB mass-storage devices on a real
// kernel's USB bus (docs/usb-drive.md). Each CD/DVD drive of a simulator
// configuration becomes a gadget with a FunctionFS function, bound to a USB
// device controller of its own (dummy_hcd's virtual ones, num=N for N
// drives); the kernel's usb-storage driver binds it and the SCSI midlayer
// gives it sr and sg nodes, through which the program and aspi/sg reach it.
//
//   usb_drive [--verbose] [CONFIG.json]      (root; until SIGTERM or SIGINT)
//   usb_drive --count [CONFIG.json]          the number of controllers it needs
//
// SIGUSR1 prints each drive's state (flash digest, settings page, counts);
// SIGTERM and SIGINT print it too, take the gadgets down and end.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "aspi/sim/config_file.h"
#include "aspi/sim/config_parser.h"
#include "aspi/sim/drive.h"
#include "aspi/sim/simulator.h"
#include "gadget.h"
#include "usb_port.h"
#include "usb_target.h"

namespace {

using usbdrive::Gadget;
using usbdrive::UsbDrivePort;
using usbdrive::UsbScsiTarget;

// Say is handed to every port as its log, so lines from the ports' threads and from main share
// this lock and never interleave mid-line.
std::mutex outputMutex;

// Flushes after each line so that output sent to a pipe or file, where stdout is buffered, still
// appears as each event happens.
void Say(const std::string& line) {
  std::lock_guard lock(outputMutex);
  std::printf("usb_drive: %s\n", line.c_str());
  std::fflush(stdout);
}

// Drops trailing spaces and NULs from a fixed-width, padded field, so "ACME    " becomes "ACME"; a
// field that is all padding becomes an empty string.
std::string Trimmed(const std::uint8_t* bytes, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(bytes), size);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Two lowercase hex digits per byte with no separators; digits holds two characters plus the
// terminator. A count of 0 gives an empty string.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

// Always 16 zero-padded hex digits, so digests line up across drives; the 17th byte is the
// terminator.
std::string Digest(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Each Drive sits behind a unique_ptr because it holds a mutex, which cannot move, and the port
// keeps references to its target, gadget and mutex. The mutex serialises the port's threads and
// PrintState on the model and target.
struct Drive {
  std::unique_ptr<aspisim::SimulatedDrive> model;
  std::unique_ptr<UsbScsiTarget> target;
  std::unique_ptr<Gadget> gadget;
  std::unique_ptr<UsbDrivePort> port;
  std::mutex mutex;
  std::string udc;
};

void PrintState(int index, Drive& drive) {
  // Taken for the whole line so that every figure comes from one moment of the model, never from
  // halfway through a command the port's thread is executing.
  std::lock_guard lock(drive.mutex);
  const aspisim::SimulatedDrive& model = *drive.model;
  std::string line = "drive " + std::to_string(index) + " state revision=" + model.Revision() +
                     " flash=" + Digest(model.FlashDigest(0, aspisim::kMemorySize)) +
                     " programs=" + std::to_string(model.ProgramCount());
  // The programmed fields appear only once the model reports a programming; their digest covers
  // just that offset and length, while flash= covers the whole memory.
  if (const auto programmed = model.LastProgrammed()) {
    line += " programmed=" + std::to_string(programmed->offset) + "," + std::to_string(programmed->length) + "," +
            std::to_string(programmed->mode) +
            " programmed_flash=" + Digest(model.FlashDigest(programmed->offset, programmed->length));
  }
  line += " page_writes=" + std::to_string(model.SettingsPageWrites()) +
          " page=" + Hex(model.SettingsPage().data(), model.SettingsPage().size()) +
          " commands=" + std::to_string(drive.target->ProgramCommands()) +
          " kernel_commands=" + std::to_string(drive.target->KernelCommands());
  Say(line);
}

}  // namespace

int main(int argc, char** argv) {
  bool verbose = false;
  bool count = false;
  std::string configPath;
  // Flags may come in any order; any other argument is taken as the configuration path, and a
  // later one replaces an earlier one.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--verbose") {
      verbose = true;
    } else if (argument == "--count") {
      count = true;
    } else if (argument == "--help" || argument == "-h") {
      std::puts("Usage: usb_drive [--verbose] [CONFIG.json]\n"
                "       usb_drive --count [CONFIG.json]   prints how many USB device controllers it needs\n"
                "Presents the simulated drives of a simulator configuration (docs/simulator.md; none: the\n"
                "built-in default drive) as USB mass-storage devices through configfs and FunctionFS on\n"
                "the USB device controllers of this machine, one controller per drive. Needs root and\n"
                "the modules libcomposite, usb_f_fs and a controller (dummy_hcd num=N). Runs until\n"
                "SIGTERM or SIGINT; SIGUSR1 prints the drives' state. See docs/usb-drive.md.");
      return 0;
    } else {
      configPath = argument;
    }
  }

  aspisim::SimConfig config;
  // With no path, the built-in default text goes through the same parser as a file would.
  std::string text = std::string(aspisim::DefaultConfiguration());
  if (!configPath.empty()) {
    if (const std::string error = aspisim::ReadConfigFile(configPath, text); !error.empty()) {
      std::fprintf(stderr, "usb_drive: configuration %s: %s\n", configPath.c_str(), error.c_str());
      return 1;
    }
  }
  if (const std::string error = aspisim::ParseConfig(text, config); !error.empty()) {
    std::fprintf(stderr, "usb_drive: configuration %s: %s\n", configPath.empty() ? "(built-in)" : configPath.c_str(),
                 error.c_str());
    return 1;
  }

  if (count) {
    // Counts only CD/DVD devices across all adapters, which are the same ones the setup loop puts
    // on the bus, and returns before any signal, sysfs or configfs work.
    std::size_t drives = 0;
    for (const aspisim::AdapterConfig& adapter : config.adapters) {
      for (const aspisim::DeviceConfig& device : adapter.devices) drives += device.type == DTYPE_CDROM ? 1 : 0;
    }
    std::printf("%zu\n", drives);
    return 0;
  }

  // Signals are taken by this thread alone, with sigwait; the ports' threads
  // inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  // SIGHUP is blocked too, so it reaches the wait loop and ends the program like SIGTERM; the mask
  // has to be set before any port thread exists.
  for (int signal : {SIGTERM, SIGINT, SIGUSR1, SIGHUP}) sigaddset(&signals, signal);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const usbdrive::GadgetPaths paths;
  // The list is sorted, and drive i is given controllers[i], so the same configuration always maps
  // drives to controllers in the same order.
  const std::vector<std::string> controllers = usbdrive::DeviceControllers(paths.sysfs);
  std::vector<std::unique_ptr<Drive>> drives;
  for (const aspisim::AdapterConfig& adapter : config.adapters) {
    for (const aspisim::DeviceConfig& device : adapter.devices) {
      if (device.type != DTYPE_CDROM) {
        Say("a device of type " + std::to_string(device.type) + " is left out: only CD/DVD drives go on the bus");
        continue;
      }
      auto drive = std::make_unique<Drive>();
      drive->model = std::make_unique<aspisim::SimulatedDrive>(device);
      aspisim::SimulatedDrive* model = drive->model.get();
      // The INQUIRY callback asks the model every time, so the kernel's INQUIRY answers follow the
      // model's current identity and revision. The model outlives the callback because both belong
      // to the same Drive.
      drive->target = std::make_unique<UsbScsiTarget>(*model, device, [model] { return model->InquiryData(); });
      drives.push_back(std::move(drive));
    }
  }
  // Checked before any gadget is made, so a shortage fails without touching configfs. For example,
  // 3 drives and 2 controllers print a hint to use num=3.
  if (drives.size() > controllers.size()) {
    std::fprintf(stderr,
                 "usb_drive: %zu drives need %zu USB device controllers, and this machine offers %zu "
                 "(modprobe dummy_hcd num=%zu)\n",
                 drives.size(), drives.size(), controllers.size(), drives.size());
    return 1;
  }

  int failures = 0;
  // Setup stops at the first failure; drives already set up are still taken down by the teardown
  // loop.
  for (std::size_t i = 0; i < drives.size() && failures == 0; ++i) {
    Drive& drive = *drives[i];
    const aspisim::DeviceConfig& device = drive.model->Config();
    // Gadget names (burnkit0, burnkit1, …) and serial numbers follow the drive index, so each
    // drive gets its own.
    const std::string name = "burnkit" + std::to_string(i);
    drive.udc = controllers[i];
    drive.gadget = std::make_unique<Gadget>();
    const usbdrive::GadgetIdentity identity{Trimmed(device.vendor.data(), device.vendor.size()),
                                            Trimmed(device.product.data(), device.product.size()),
                                            "BURNKIT-SIM-" + std::to_string(i)};
    std::string error = drive.gadget->Create(paths, name, identity);
    // The port is made only after Create succeeds, because Start opens ep0 in the gadget's
    // function directory. Start writes the descriptors before Connect binds, the order Bind
    // requires.
    if (error.empty()) {
      drive.port = std::make_unique<UsbDrivePort>(static_cast<int>(i), *drive.target, *drive.gadget, drive.mutex,
                                                  paths.sysfs, Say, verbose);
      error = drive.port->Start();
    }
    if (error.empty()) error = drive.port->Connect(drive.udc);
    if (!error.empty()) {
      std::fprintf(stderr, "usb_drive: drive %zu: %s\n", i, error.c_str());
      ++failures;
      continue;
    }
    Say("drive " + std::to_string(i) + " \"" + identity.manufacturer + " " + identity.product + " " +
        drive.model->Revision() + "\" on " + drive.udc + " as gadget " + name);
  }
  if (failures == 0) Say("ready, " + std::to_string(drives.size()) + " drive(s)");

  // After a failure the wait is skipped and teardown starts at once.
  while (failures == 0) {
    int signal = 0;
    // A failing sigwait ends the loop as well; every signal other than SIGUSR1 falls through to
    // the break.
    if (::sigwait(&signals, &signal) != 0) break;
    if (signal == SIGUSR1) {
      for (std::size_t i = 0; i < drives.size(); ++i) PrintState(static_cast<int>(i), *drives[i]);
      continue;
    }
    break;
  }
  // Runs for every drive, including half-built ones; the null checks skip any gadget or port that
  // was never made.
  for (std::size_t i = 0; i < drives.size(); ++i) {
    Drive& drive = *drives[i];
    // Off the bus first, so that the host lets go of the device, then the
    // threads end and the function's files close before the gadget goes.
    if (drive.gadget) drive.gadget->SetConnected(false);
    if (drive.port) drive.port->Stop();
    // Printed only after a clean run, and after Stop, so the port's threads have ended and the
    // counts are final.
    if (failures == 0) PrintState(static_cast<int>(i), drive);
    if (drive.gadget) drive.gadget->Remove();
  }
  Say("stopped");
  return failures == 0 ? 0 : 1;
}
