// A capture of simulated drives as a test needs it: the in-process simulator
// as the manager in the current directory, the capture run on it as the real
// program runs it, and the program's start-up on a drive set, told as text so
// that two start-ups compare byte for byte and a difference reads at once.
#pragma once

#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "capture/capture.h"
#include "capture/sim_config_writer.h"
#include "support/scenario.h"

namespace burnkit::testing {

struct CaptureOutcome {
  capture::CaptureRun run;
  capture::SimConfig config;
  // Every request the simulated manager answered during the capture.
  std::vector<aspisim::TraceEntry> trace;
};

// Captures the drive set `json` (a simulator configuration; empty: the
// built-in default set) in-process, from a freshly started program's state,
// and leaves that state fresh again.
CaptureOutcome CaptureSimulated(const std::string& json, const capture::WriteOptions& options = {});

// The program's start-up on the drive set with the built-in image, the user
// answering every start-up box as a person would (yes to the administrator
// question) and closing the window after a second.
ScenarioResult StartUpOn(const std::string& json);

// Each trace entry as one line with every field, the sequence number too.
std::vector<std::string> TraceLines(const std::vector<aspisim::TraceEntry>& trace);
// Everything the window state holds, a control a line.
std::string WindowText(const vcl::WindowState& window);
// The boxes with text, caption, flags, answer, time and the window under each.
std::vector<std::string> BoxLines(const std::vector<vcl::MessageBoxRecord>& boxes);
// What start-up decided and how the run ended.
std::string DecisionsText(const ScenarioResult& result);

// The commands of the trace that a capture must never send.
std::vector<std::string> CommandsOutsideTheReadSet(const std::vector<aspisim::TraceEntry>& trace);

// Captures the drive set, replays the capture and expects the start-up on the
// replay to equal the start-up on the original byte for byte: the manager's
// trace, the window, the boxes and start-up's decisions. Also expects the
// capture to have sent nothing but reads.
void ExpectRoundTrip(const std::string& original);

}  // namespace burnkit::testing
