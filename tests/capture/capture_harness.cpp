/*
 * Turns a simulated drive set into a capture and a start-up, then turns what each leaves behind
 * into text. CaptureSimulated runs the capture on fake system calls and the simulator between two
 * resets of program state. It hands back the run, the simulator's trace and the written
 * configuration. StartUpOn runs one scripted start-up on a drive set. TraceLines, WindowText,
 * BoxLines and DecisionsText flatten those results into strings, so ExpectRoundTrip can compare a
 * start-up on the original set with one on its replayed capture by plain equality and print any
 * difference as readable text.
 */
#include "capture_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "scsi/request_time_limit.h"
#include "support/program_state.h"
#include "support/simulated_drives.h"
#include "winapi/fake/fake_system_calls.h"

namespace burnkit::testing {
namespace {

// A drive set with a command that never completes meets a short limit, as
// the fault matrix does: what follows the wait is the point, not the wait.
// Delayed completions (up to 100 ms) keep the program's own limits.
bool NeedsShortLimit(const std::string& json) {
  // Both keys are searched as plain substrings anywhere in the text. A set with a never_completes
  // fault on one drive and a completion_delay_us on another therefore keeps the program's own
  // limits.
  return json.find("never_completes") != std::string::npos && json.find("completion_delay_us") == std::string::npos;
}

void LimitWaitsFor(const std::string& json) {
  // StartUpOn undoes this itself with ResetRequestTimeLimits once its run is over.
  if (NeedsShortLimit(json)) SetRequestTimeLimit(std::chrono::milliseconds(20), std::chrono::milliseconds(20));
}

// Two lowercase hex digits per byte with no separator; for example {0x12, 0xF3} gives "12f3", and
// a zero count gives an empty string.
std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  // Room for two digits and the zero that snprintf always writes.
  char digits[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

}  // namespace

CaptureOutcome CaptureSimulated(const std::string& json, const capture::WriteOptions& options) {
  CaptureOutcome outcome;
  winapi::FakeSystemCalls system;
  winapi::ScopedSystemCalls use(system);
  // State is reset before the drives are installed and the limit is chosen, so nothing a previous
  // test left behind reaches the capture.
  ResetProgramState();
  InstallSimulatedDrives(system, json);
  LimitWaitsFor(json);
  outcome.run = capture::CaptureDrives();
  // The trace is copied out before the closing aspisim::Reset, so the outcome keeps it while the
  // simulator is cleared for the next caller.
  outcome.trace = aspisim::Trace();
  outcome.config = capture::WriteSimConfig(outcome.run.seen, options);
  // Resetting both program state and simulator on the way out is what lets the next capture or
  // start-up begin fresh.
  ResetProgramState();
  aspisim::Reset();
  return outcome;
}

ScenarioResult StartUpOn(const std::string& json) {
  Scenario s;
  // The limit is chosen from the same JSON the scenario runs on. A replayed set that still holds
  // never_completes gets the same 20 ms as its original, so the two traces stay comparable.
  LimitWaitsFor(json);
  s.Drives(json);
  s.AllowUnusedScript();
  s.Answer(AdministratorYes());
  s.Answer(vcl::Ok(kNoDeviceMessage, kBurnkit));
  s.Answer(vcl::Ok(kIncompatibleFlash, vcl::kNullCaption));
  s.Answer(vcl::Ok(kNoVendorCommands, vcl::kNullCaption));
  // The window is closed at 1000 ms, so every start-up ends at the same scripted moment.
  s.Do(vcl::CloseBoxAt(1000));
  ScenarioResult result = s.Run();
  // Restores the program's own limits whether or not a short one was set, so it does not leak into
  // later runs.
  ResetRequestTimeLimits();
  return result;
}

std::vector<std::string> TraceLines(const std::vector<aspisim::TraceEntry>& trace) {
  std::vector<std::string> lines;
  for (const auto& e : trace) {
    // snprintf truncates rather than overruns if an entry's text ever exceeds 512 characters.
    // Sense is printed only when the simulator wrote it, so unwritten sense bytes never enter the
    // comparison.
    char line[512];
    std::snprintf(line, sizeof line,
                  "seq %" PRIu64 " %s ha %u target %u lun %u cdb %s %s flags %u buf_len %" PRIu32
                  " status %u ha_stat %u targ_stat %u sense %s out %" PRIu32 "/%016" PRIx64 " taken %" PRIu32 " in %" PRIu32
                  "/%016" PRIx64 " delayed %d type %u support %08" PRIx32,
                  e.sequence, aspisim::TraceKindName(e.kind), unsigned{e.adapter}, unsigned{e.target},
                  unsigned{e.lun}, Hex(e.cdb.data(), e.cdb.size()).c_str(),
                  std::string(aspisim::CommandName(e.command)).c_str(), unsigned{e.flags}, e.bufLen,
                  unsigned{e.status}, unsigned{e.haStat}, unsigned{e.targStat},
                  e.senseWritten ? Hex(e.sense.data(), e.sense.size()).c_str() : "none", e.dataOutLength,
                  e.dataOutDigest, e.dataOutTaken, e.dataInLength, e.dataInDigest, e.delayed ? 1 : 0, unsigned{e.deviceType},
                  e.supportInfo);
    lines.emplace_back(line);
  }
  return lines;
}

std::string WindowText(const vcl::WindowState& w) {
  std::ostringstream out;
  // Booleans stream as 0 or 1. The four border icons are tested in a fixed order, giving four
  // digits after "icons".
  out << "exists " << w.exists << " caption '" << w.caption << "' visible " << w.visible << " icons";
  for (const auto icon : {vcl::biSystemMenu, vcl::biMinimize, vcl::biMaximize, vcl::biHelp})
    out << ' ' << w.borderIcons.Contains(icon);
  out << " style " << static_cast<int>(w.formStyle) << " client " << w.clientWidth << 'x' << w.clientHeight << '\n';
  // Components print in the order the state lists them, so the same controls in another order
  // compare unequal.
  for (const auto& c : w.components) {
    out << c.name << ' ' << c.className << " parent " << c.parent << " at " << c.left << ',' << c.top << ' '
        << c.width << 'x' << c.height << " visible " << c.visible << " enabled " << c.enabled << " showing "
        << c.showing << " usable " << c.usable << " caption '" << c.caption << "' text '" << c.text << "' items [";
    // Each item is quoted and followed by a space: an empty list prints as "[]", and one item a as
    // "['a' ]".
    for (const auto& item : c.items) out << '\'' << item << "' ";
    out << "] index " << c.itemIndex << " bar " << c.min << '/' << c.max << '/' << c.position << " tag " << c.tag
        << " timer " << c.timerEnabled << '/' << c.interval << " tab " << c.tabOrder << '/' << c.tabStop << " font "
        << c.fontName << '/' << c.fontHeight << '/' << c.fontBold << '\n';
  }
  return out.str();
}

std::vector<std::string> BoxLines(const std::vector<vcl::MessageBoxRecord>& boxes) {
  std::vector<std::string> lines;
  for (const auto& box : boxes) {
    std::ostringstream out;
    // A caption that is absent prints as null, while an empty one prints as '', so the two stay
    // distinguishable.
    out << box.shownAtMs << "..." << box.answeredAtMs << " ms: '" << box.text << "' caption "
        << (box.caption ? "'" + *box.caption + "'" : "null") << " flags " << box.flags << " answer " << box.answer
        << " over:\n"
        << WindowText(box.window);
    lines.push_back(out.str());
  }
  return lines;
}

std::string DecisionsText(const ScenarioResult& r) {
  std::ostringstream out;
  out << "exit " << r.exitCode << " failure '" << r.failure << "' ended at " << r.endMs << " ms targets [";
  // Each target is followed by a space; for example {1, 4} gives "[1 4 ]".
  for (const int t : r.targets) out << t << ' ';
  const auto& p = r.downloadParameters;
  out << "] parameters " << p.StartOffset << '/' << p.Length << '/' << p.ChunkSize << '/' << p.PayloadLength
      << " mode " << r.imageMode << " model '" << r.driveModel << "' family " << int{r.selectedFamily} << " boot "
      << r.bootModeDrive << " revision '" << r.revisionText << "'";
  return out.str();
}

std::vector<std::string> CommandsOutsideTheReadSet(const std::vector<aspisim::TraceEntry>& trace) {
  static const std::vector<std::string> kReads = {"inquiry", "read_drive_info", "read_identification",
                                                  "read_settings_page", "read_flash_size"};
  std::vector<std::string> outside;
  for (const auto& entry : trace) {
    // Only executed requests are judged; entries of any other kind are skipped.
    if (entry.kind != aspisim::TraceKind::Exec) continue;
    // The listed text carries the CDB in hex, so a failure shows the exact block that was sent.
    const std::string name(aspisim::CommandName(entry.command));
    const bool read = std::find(kReads.begin(), kReads.end(), name) != kReads.end();
    // A read sends no data; the simulator names a command by its block alone.
    if (!read || (entry.flags & 0x10) != 0 || entry.dataOutLength != 0)
      outside.push_back(name + " cdb " + Hex(entry.cdb.data(), entry.cdb.size()));
  }
  return outside;
}

void ExpectRoundTrip(const std::string& original) {
  SCOPED_TRACE("drive set: " + (original.empty() ? std::string("the built-in default set") : original));
  const CaptureOutcome captured = CaptureSimulated(original);
  EXPECT_EQ(CommandsOutsideTheReadSet(captured.trace), std::vector<std::string>{});
  EXPECT_EQ(captured.run.seen.refusedRequests, 0u);
  const std::string& replay = captured.config.text;
  // Configure answers an empty string when it takes the file. A rejected file stops the test here,
  // because the start-up on the replay could not load it.
  ASSERT_EQ(aspisim::Configure(replay), "") << replay;
  // Configuring was only a check; StartUpOn installs the replay itself.
  aspisim::Reset();

  // Original and replay both go through StartUpOn, so they get the same script and the same
  // time-limit rule.
  const ScenarioResult before = StartUpOn(original);
  const ScenarioResult after = StartUpOn(replay);
  // Only the original must end without failure; the replay is held to it by the comparisons below.
  EXPECT_EQ(before.failure, "") << before;
  EXPECT_EQ(TraceLines(after.trace), TraceLines(before.trace)) << replay;
  // Only one of the two leaving a window is fatal, since there would be nothing to compare.
  ASSERT_EQ(after.window.has_value(), before.window.has_value());
  if (before.window) {
    EXPECT_EQ(WindowText(*after.window), WindowText(*before.window)) << replay;
  }
  EXPECT_EQ(BoxLines(after.messageBoxes), BoxLines(before.messageBoxes)) << replay;
  EXPECT_EQ(DecisionsText(after), DecisionsText(before)) << replay;
}

}  // namespace burnkit::testing
