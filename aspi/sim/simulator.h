// The simulated ASPI manager as a library: the two entry points the program
// resolves from wnaspi32.dll, callable in-process, and what tests need to
// set the simulation up and look at it afterwards.
//
// Everything here acts on one manager per process. The shared object
// wnaspi32.dll holds its own, configured from the environment (see
// docs/simulator.md); the in-process one starts with the built-in default
// set and reads no environment unless asked to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aspi/sim/commands.h"
#include "aspi/sim/digest.h"
#include "aspi/sim/drive.h"
#include "aspi/sim/trace.h"

namespace aspisim {

// The environment variables the simulator reads (the program reads none).
inline constexpr char kConfigVariable[] = "BURNKIT_SIM_CONFIG";
inline constexpr char kTraceVariable[] = "BURNKIT_SIM_TRACE";

// The two entry points, with the meanings of the published interface:
// bits 0..7 adapter count and bits 8..15 status; and one request block in,
// its status out (SS_PENDING when it completes later).
std::uint32_t GetASPI32SupportInfo();
std::uint32_t SendASPI32Command(void* srb);

// Replaces the whole simulation with the one the JSON text describes and
// clears the trace. Returns an empty text on success; otherwise what is wrong,
// and the manager then offers no adapter (support info count 0).
std::string Configure(std::string_view json);
// The same from a file; an error names the file.
std::string ConfigureFromFile(const std::string& path);
// The file named by BURNKIT_SIM_CONFIG (the built-in default set when unset
// or empty), and the trace file named by BURNKIT_SIM_TRACE when set. Returns
// the errors, each saying what follows from it, empty when there were none.
std::string ConfigureFromEnvironment();
// Back to the built-in default set.
void Reset();
// The built-in default set, as a complete configuration text.
std::string_view DefaultConfiguration();

// The device at an address, or null. Valid until the next Configure or Reset;
// look inside only while no command to it is pending.
SimulatedDrive* Drive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun = 0);

// Every request answered since the last Configure, Reset or ClearTrace.
std::vector<TraceEntry> Trace();
void ClearTrace();
// Tracing costs a digest per command; benchmarks may switch it off.
void SetTraceEnabled(bool enabled);
// Also writes each entry as a line of JSON to the file (truncated first);
// an empty path stops that. Returns an error text, empty on success.
std::string SetTraceFile(const std::string& path);

// Holds delayed completions back until resumed (requests stay SS_PENDING),
// so that a test sees the pending state without racing the worker.
void PauseCompletions();
void ResumeCompletions();
// Whether the thread that completes delayed requests exists: only while a
// drive of the current configuration delays its completions.
bool CompletionThreadRunning();

}  // namespace aspisim
