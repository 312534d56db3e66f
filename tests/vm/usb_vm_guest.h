// The guest of the USB drive test: the shell script its init runs (the
// modules, configfs, a stand-in for udev, then each case: usb_drive on the
// case's drives, the program on a pseudo-terminal as an ordinary user, the
// drives' state and the program's trace) and the lines it prints, taken apart
// per case for the test to judge.
#pragma once

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "guest_boot.h"

namespace burnkit::vm {

// The users of the guest: the one who updates, a second one, both in cdrom.
inline constexpr int kUser = 1000;
inline constexpr int kSecondUser = 1001;
inline constexpr int kCdromGroup = 24;

// One run of the program in the guest, on a set of USB drives.
struct GuestCase {
  std::string name;
  nlohmann::json config;
  int drives = 1;
  // What the person does: each trigger text, once seen, gets its keys.
  std::vector<std::string> steps;
  // TRIGGER|DELAY_MS|SHELL COMMAND, run as root while the program runs.
  std::vector<std::string> during;
  bool bench = false;
  // The drives' configuration in the guest; empty: the case's own (config).
  // A replay names the file an earlier case's capture wrote.
  std::string configFile = {};
  // Before the program runs: burnkit --capture of the drives, as the user,
  // with its own trace; the capture's output, trace and file are printed
  // (CAPTURE_SAYS, CAPTURE_TRACE, CAPTURED) and the file stays in the guest
  // at /tmp/NAME.capture.json.
  bool capture = false;
  // The Windows build under Wine runs instead of the Linux program (Init
  // needs a WineGuest then). Its steps are WindowsStep texts, each done once
  // the one before it is; with bench, the manager's bench runs instead.
  bool windows = false;
};

// What a person does to the Windows program, which shows a real window:
// "box=KEY" waits for the next message box, moves the pointer into it and
// types KEY (Return: its default button; y, n); "click=X,Y" clicks the main
// window's client area there.
inline std::string AnswerBox(const std::string& key) { return "box=" + key; }
inline std::string ClickAt(int x, int y) { return "click=" + std::to_string(x) + "," + std::to_string(y); }

// The Windows build in the guest: the Wine tree (kWineRootTag) and the trees
// it needs at their host paths, a 32-bit prefix made at boot with one
// persistent wineserver, and an X server of its own. The drives' sg nodes
// are the prefix's drive letters d:, e:, ... in the order of their nodes,
// re-pointed while a case runs when a drive comes back on another node.
struct WineGuest {
  std::vector<Share> shares;
  std::string program;        // host path of burnkit.exe
  std::string manager;        // host path of the wnaspi32.dll it loads
  std::string traceVariable;  // where the manager writes its trace
  // Set: the simulator's manager, given the case's drives as its own
  // configuration (then the Windows program meets no USB drive).
  std::string simulatorConfigVariable;
  std::string bench;          // host path of the manager's bench program; empty: none
  int benchIterations = 50;
};

// The init script: the cases one after another, or, with a script, that
// script after the guest's set-up instead (nothing loaded or mounted for it).
std::string Init(const std::vector<std::string>& libraryDirectories, const std::vector<GuestCase>& cases,
                 const std::string& script, const WineGuest* wine = nullptr);

// What one case printed, taken apart.
struct CaseReport {
  std::vector<std::string> lines;
  std::vector<std::string> boxes;       // the box texts, lines joined by "\n"
  std::vector<std::string> captions;    // the boxes' captions, in order (both builds)
  std::vector<std::string> unscripted;  // boxes nobody foresaw
  std::map<int, std::map<std::string, std::string>> state;  // drive -> key -> value, as usb_drive ended
  std::vector<nlohmann::json> trace;
  std::map<std::size_t, long long> stepAt;  // step -> ms since the program started
  std::map<std::string, long long> boxAt;   // first box with this text -> ms
  std::string end;
  bool complete = false;

  bool Has(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) found.push_back(l.substr(prefix.size()));
    return found;
  }
  std::string Describe() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

CaseReport Report(const std::vector<std::string>& console, const std::string& name);

// The program's processor time between two moments of the guest's monotonic
// clock, from the samples usb_guest_run took twice a second (clock ticks of
// 10 ms); -1 without samples around both moments. spanMs: the time between
// the samples used.
long long CpuMsBetween(const CaseReport& report, long long from, long long to, long long& spanMs);

}  // namespace burnkit::vm
