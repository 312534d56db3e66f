// The program as a person starts it: the real window on Qt, or the same
// program in a terminal (--text, or by itself when no display can be opened).
#include <QApplication>
#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "app/capture_command.h"
#include "app/entry.h"
#include "vcl/qt/display_check.h"
#include "vcl/qt/qt_toolkit.h"
#include "vcl/terminal/terminal_toolkit.h"

namespace {

// Neither a display nor a terminal to show the program in.
constexpr int kNothingToShowIn = 1;

constexpr char kHelp[] =
    "Usage: burnkit [--text]\n"
    "       burnkit --capture FILE [--keep-serial-numbers]\n"
    "       burnkit --version | --help\n"
    "Updates the firmware of ZOV CD/DVD drives. The drives are reached through the\n"
    "ASPI manager wnaspi32.dll in the current directory.\n"
    "\n"
    "  --text   show the program in this terminal instead of a window: the window\n"
    "           appears as a few lines of text, and the keys named on the screen\n"
    "           pick a drive, start the update, answer questions and exit.\n"
    "           Without a display the program offers this by itself when it is\n"
    "           started from a terminal.\n"
    "  --capture FILE\n"
    "           read the drives, change nothing, and write what they answered to\n"
    "           FILE for the people who look into a drive the program refused or\n"
    "           failed on. Only commands that read are sent.\n"
    "  --keep-serial-numbers\n"
    "           with --capture: keep the record bytes the program never reads, where\n"
    "           a drive may keep its serial number; left out otherwise.\n"
    "  --version\n"
    "           print the program's version and end\n"
    "  --help   show this text and end\n"
    "\n"
    "Qt's own options (-platform, ...) are passed on to Qt.\n";

struct Options {
  bool text = false;
  bool help = false;
  bool version = false;
  bool capture = false;
  burnkit::CaptureCommandOptions captureOptions;
};

// The program reads only these; everything else is left to Qt.
Options ReadOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--text") == 0) options.text = true;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) options.help = true;
    if (std::strcmp(argv[i], "--version") == 0) options.version = true;
    if (std::strcmp(argv[i], "--keep-serial-numbers") == 0) options.captureOptions.keepSerialNumbers = true;
    if (std::strcmp(argv[i], "--capture") == 0) {
      options.capture = true;
      if (i + 1 < argc) options.captureOptions.path = argv[++i];
    }
  }
  return options;
}

int RunInTerminal(int argc, char** argv) {
  // Output piped into a reader that goes away must not end a firmware update.
  std::signal(SIGPIPE, SIG_IGN);
  QCoreApplication qtApplication(argc, argv);
  vcl::TerminalToolkit toolkit(STDIN_FILENO, STDOUT_FILENO);
  return burnkit::RunApplication(toolkit);
}

int RunInWindow(int argc, char** argv) {
  QApplication qtApplication(argc, argv);
  vcl::QtToolkit toolkit;
  return burnkit::RunApplication(toolkit);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ReadOptions(argc, argv);
  if (options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // Asked before anything is looked for: a package manager's or a person's
  // question about what is installed starts nothing and opens nothing.
  if (options.version) {
    std::printf("burnkit %s\n", BURNKIT_VERSION);
    return 0;
  }
  if (options.capture) {
    if (options.captureOptions.path.empty()) {
      std::fputs("burnkit: --capture needs the name of the file to write.\n", stderr);
      return 1;
    }
    return burnkit::RunCaptureCommand(options.captureOptions, stdout, stderr);
  }
  // Another copy is looked for before any display is opened: a second start
  // ends with 0 whether or not this one could show anything.
  const burnkit::StartOutcome start = burnkit::ClaimStart();
  if (start.claim == nullptr) return start.exitCode;

  bool text = options.text;
  if (!text) {
    // Qt would end the process with its own error when its platform cannot
    // connect; the terminal is offered instead where there is one.
    const vcl::DisplayCheck display = vcl::CheckDisplay(argc, argv);
    if (!display.available) {
      if (::isatty(STDIN_FILENO) == 0) {
        std::fprintf(stderr,
                     "burnkit: no display can be opened: %s.\n"
                     "Start it on a desktop, or from a terminal with --text.\n",
                     display.reason.c_str());
        return kNothingToShowIn;
      }
      std::fprintf(stderr, "burnkit: no display can be opened: %s. Showing the program in this terminal.\n",
                   display.reason.c_str());
      text = true;
    }
  }
  try {
    return text ? RunInTerminal(argc, argv) : RunInWindow(argc, argv);
  } catch (...) {
    // Nothing is left to show it in; the program still ends normally.
    return 0;
  }
}
