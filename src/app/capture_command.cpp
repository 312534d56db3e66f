#include "app/capture_command.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <string_view>

#include "app/single_instance.h"
#include "capture/capture.h"
#include "capture/capture_file.h"
#include "capture/sim_config_writer.h"
#include "records/records.h"
#include "winapi/winapi.h"

namespace burnkit {
namespace {

constexpr char kPromise[] =
    "Burnkit capture: the drives are read through wnaspi32.dll in the current directory.\n"
    "Only commands that read are sent: INQUIRY, READ DRIVE INFO, READ IDENTIFICATION,\n"
    "READ SETTINGS PAGE and READ FLASH SIZE. Nothing is written to a drive, nothing is\n"
    "started or stopped, and no firmware is changed.\n";

// What a drive answered may hold any byte; a terminal gets only the printable ones.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) c = '?';
  }
  return text;
}

std::string DriveSummary(const capture::CapturedDrive& drive) {
  std::string line = "  adapter " + std::to_string(drive.adapter) + ", target " + std::to_string(drive.target) + ": ";
  const auto inquiry = std::find_if(drive.calls.begin(), drive.calls.end(), [](const capture::CallAnswer& a) {
    return a.command == capture::ReadCommand::Inquiry && a.Succeeded() && a.moved >= kInquiryDataSize;
  });
  line += inquiry != drive.calls.end()
              ? "\"" + Printable(ListLine(std::span<const std::uint8_t>(inquiry->data).first<kInquiryDataSize>())) + "\""
              : "no answer to INQUIRY";
  const auto failed = std::count_if(drive.calls.begin(), drive.calls.end(),
                                    [](const capture::CallAnswer& a) { return !a.Succeeded(); });
  // GOOD with fewer bytes than asked: the program takes it for a failure.
  const auto shortOnes = std::count_if(drive.calls.begin(), drive.calls.end(),
                                       [](const capture::CallAnswer& a) { return a.Succeeded() && !a.Whole(); });
  line += ", " + std::to_string(drive.calls.size()) + " commands read, " + std::to_string(failed) + " of them failed";
  if (shortOnes != 0) line += ", " + std::to_string(shortOnes) + " answered short";
  return line;
}

// Another copy may be in the middle of an update; the capture does not talk
// to drives beside it. Holding the start lock also keeps a copy started now
// from starting until the capture ends. Where no lock can be made, a copy
// beside the capture could not be seen, and the capture does not run, as the
// program does not.
enum class Beside { Nobody, AnotherCopy, NoLock };
Beside WhoRunsBeside(StartLock& lock) {
  const winapi::ScopedWindowRequestLimit limit(std::chrono::steady_clock::now() + kHandOverBudget);
  if (winapi::FindWindowA(nullptr, kApplicationTitle) != nullptr) return Beside::AnotherCopy;
  switch (lock.Take()) {
    case StartLock::Taken::Held: return Beside::Nobody;
    case StartLock::Taken::ByAnother: return Beside::AnotherCopy;
    case StartLock::Taken::Impossible: return Beside::NoLock;
  }
  return Beside::NoLock;
}

// What was read and where it went, once the file is written.
void ReportCapture(const capture::CaptureRun& run, const capture::SimConfig& config, const std::string& path,
                   std::FILE* out) {
  if (run.seen.drives.empty()) {
    std::fputs("No CD/DVD drive was found; the file holds what the manager answered.\n", out);
  } else {
    std::fputs("The drives as the program lists them:\n", out);
    for (const auto& drive : run.seen.drives) std::fprintf(out, "%s\n", DriveSummary(drive).c_str());
  }
  if (run.seen.managerGivenUp)
    std::fputs("A command never completed; nothing was asked after it, as the program would not either.\n", out);
  if (config.notHeld != 0)
    std::fprintf(out, "%u answers could not be kept exactly in the simulator's format; the file says where.\n",
                 config.notHeld);
  if (config.leftOut != 0)
    std::fprintf(out,
                 "Record bytes where a drive may keep its serial number were left out of %u answers\n"
                 "(--keep-serial-numbers keeps them).\n",
                 config.leftOut);
  std::fprintf(out,
               "Written to %s.\n"
               "Send this file with your report: it holds what the drives answered and nothing else\n"
               "of this computer.\n",
               path.c_str());
}

// True when the capture may read the drives; otherwise false, with the reason
// on `err`.
bool MayCapture(StartLock& lock, std::FILE* err) {
  switch (WhoRunsBeside(lock)) {
    case Beside::Nobody: return true;
    case Beside::AnotherCopy:
      std::fputs("burnkit: Burnkit is running or starting on this computer, and may be updating a drive.\n"
                 "Close it, then capture the drives.\n",
                 err);
      return false;
    case Beside::NoLock:
      std::fputs("burnkit: the capture does not run without the start lock, which keeps it from\n"
                 "reading drives beside a copy of Burnkit that updates one.\n",
                 err);
      return false;
  }
  return false;
}

}  // namespace

int RunCaptureCommand(const CaptureCommandOptions& options, std::FILE* out, std::FILE* err) {
  // What stands at the name is judged before anything else, the start lock
  // included: a name it will not write is one line, and a pipe there cannot
  // hold the lock while it waits for a reader.
  if (const std::string refusal = capture::RefusalToReplace(options.path); !refusal.empty()) {
    std::fprintf(err, "burnkit: cannot write %s: %s; name a new file, or a regular file of your own\n",
                 options.path.c_str(), refusal.c_str());
    return 1;
  }
  // The new file is made before any drive is asked: a directory that cannot
  // take it is found before the capture, not after it.
  capture::ReplacementFile file(options.path);
  if (const std::string problem = file.Create(); !problem.empty()) {
    std::fprintf(err, "burnkit: cannot write %s: %s\n", options.path.c_str(), problem.c_str());
    return 1;
  }
  const capture::RemoveOnInterrupt removeOnInterrupt(file);
  std::fputs(kPromise, out);
  std::fflush(out);
  StartLock lock;
  if (!MayCapture(lock, err)) return 1;

  const capture::CaptureRun run = capture::CaptureDrives([out](std::string_view line) {
    std::fprintf(out, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(out);
  });
  if (!run.managerLoaded) {
    std::fputs("burnkit: no ASPI manager could be loaded from wnaspi32.dll in the current directory.\n"
               "Start the capture as the program is started (burnkit --capture FILE), in the\n"
               "directory of the manager it uses.\n",
               err);
    return 1;
  }

  const capture::SimConfig config = capture::WriteSimConfig(run.seen, {.keepSerialNumbers = options.keepSerialNumbers});
  if (const std::string problem = file.Install(config.text); !problem.empty()) {
    std::fprintf(err, "burnkit: cannot write %s: %s; nothing there was changed\n", options.path.c_str(),
                 problem.c_str());
    return 1;
  }
  ReportCapture(run, config, options.path, out);
  return 0;
}

}  // namespace burnkit
