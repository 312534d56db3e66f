// The program as a person starts it on Windows: the window on the Win32
// toolkit. Built as a GUI program (no console window opens with it); what it
// prints for --version, --help and --capture goes to the console or file it
// was started with, or, where there is none, into a message box.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/capture_command.h"
#include "app/entry.h"
#include "vcl/win32/win32_toolkit.h"
#include "winapi/windows_system_calls.h"

// After the program's own headers: its names (MessageBox, MB_OK, ...) must not
// be renamed by the platform's macros.
#include <windows.h>
#undef MessageBox

namespace {

constexpr char kHelp[] =
    "Usage: burnkit\n"
    "       burnkit --capture FILE [--keep-serial-numbers]\n"
    "       burnkit --version | --help\n"
    "Updates the firmware of ZOV CD/DVD drives. The drives are reached through the\n"
    "ASPI manager wnaspi32.dll beside the program or in the current directory.\n"
    "\n"
    "  --capture FILE\n"
    "           read the drives, change nothing, and write what they answered to\n"
    "           FILE for the people who look into a drive the program refused or\n"
    "           failed on. Only commands that read are sent.\n"
    "  --keep-serial-numbers\n"
    "           with --capture: keep the record bytes the program never reads, where\n"
    "           a drive may keep its serial number; left out otherwise.\n"
    "  --version\n"
    "           print the program's version and end\n"
    "  --help   show this text and end\n";

struct Options {
  bool help = false;
  bool version = false;
  bool capture = false;
  burnkit::CaptureCommandOptions captureOptions;
};

// The program reads only these; anything else is left alone, as the window
// itself takes no arguments.
Options ReadOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0) {
      options.help = true;
    }
    if (std::strcmp(argv[i], "--version") == 0) options.version = true;
    if (std::strcmp(argv[i], "--keep-serial-numbers") == 0) options.captureOptions.keepSerialNumbers = true;
    if (std::strcmp(argv[i], "--capture") == 0) {
      options.capture = true;
      if (i + 1 < argc) options.captureOptions.path = argv[++i];
    }
  }
  return options;
}

bool IsUsable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// A GUI program has no standard output of its own when started from a
// console without a redirection: it borrows its parent's console, where
// there is one. True when the text has somewhere to go.
bool ReachStandardOutput() {
  if (IsUsable(GetStdHandle(STD_OUTPUT_HANDLE))) return true;
  if (AttachConsole(ATTACH_PARENT_PROCESS) == 0) return false;
  return std::freopen("CONOUT$", "w", stdout) != nullptr && std::freopen("CONOUT$", "w", stderr) != nullptr;
}

// A text the person asked for: on the console, or in a box when the program
// was started from the Explorer.
int Tell(const std::string& text) {
  if (ReachStandardOutput()) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  } else {
    MessageBoxA(nullptr, text.c_str(), "Burnkit", MB_OK | MB_ICONINFORMATION);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ReadOptions(argc, argv);
  if (options.help) return Tell(kHelp);
  // Asked before anything is looked for: an installer's or a person's
  // question about the version starts nothing and opens nothing.
  if (options.version) return Tell(std::string("burnkit ") + BURNKIT_VERSION + "\n");
  // The capture's file is named from where the person started the program,
  // which stops being the current directory below.
  if (options.capture && !options.captureOptions.path.empty()) {
    char full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameA(options.captureOptions.path.c_str(), sizeof full, full, nullptr);
    if (length != 0 && length < sizeof full) options.captureOptions.path = full;
  }
  // Before anything is loaded: the manager comes from the program's own
  // directory only, which becomes the current one (windows_system_calls.h).
  if (const std::string problem = winapi::PrepareProcess(); !problem.empty()) {
    MessageBoxA(nullptr, ("Burnkit cannot start: " + problem + ".").c_str(), "Burnkit", MB_OK | MB_ICONERROR);
    return 1;
  }
  if (options.capture) {
    if (!ReachStandardOutput()) {
      MessageBoxA(nullptr, "burnkit --capture writes its report to a console: start it from a command prompt.",
                  "Burnkit", MB_OK | MB_ICONINFORMATION);
      return 1;
    }
    if (options.captureOptions.path.empty()) {
      std::fputs("burnkit: --capture needs the name of the file to write.\n", stderr);
      return 1;
    }
    return burnkit::RunCaptureCommand(options.captureOptions, stdout, stderr);
  }
  // Another copy is looked for before any window of this one exists: a
  // second start hands that copy the foreground and ends with 0.
  const burnkit::StartOutcome start = burnkit::ClaimStart();
  if (start.claim == nullptr) return start.exitCode;
  try {
    vcl::Win32Toolkit toolkit(GetModuleHandleA(nullptr));
    return burnkit::RunApplication(toolkit);
  } catch (...) {
    // Nothing is left to show it in; the program still ends normally.
    return 0;
  }
}
