// The library's face: every call goes to the one manager of the process. No
// exception leaves through the entry points; the program calls them as C.
#include <cstdlib>

#include "aspi/sim/config_file.h"
#include "aspi/sim/manager.h"
#include "aspi/sim/simulator.h"

namespace aspisim {

std::uint32_t GetASPI32SupportInfo() {
  try {
    return Manager::Instance().SupportInfo();
  } catch (...) {
    return std::uint32_t{SS_NO_ASPI} << 8;
  }
}

std::uint32_t SendASPI32Command(void* srb) {
  try {
    return Manager::Instance().Send(srb);
  } catch (...) {
    return SS_ERR;
  }
}

std::string Configure(std::string_view json) { return Manager::Instance().Configure(json); }

std::string ConfigureFromFile(const std::string& path) {
  const std::string error = [&path]() -> std::string {
    std::string text;
    if (std::string why = ReadConfigFile(path, text); !why.empty()) return why;
    return Manager::Instance().Configure(text);
  }();
  if (error.empty()) return {};
  // Whatever went wrong, the manager offers no adapter.
  Manager::Instance().Disable();
  return "configuration file " + path + ": " + error;
}

std::string ConfigureFromEnvironment() {
  std::string errors;
  const char* config = std::getenv(kConfigVariable);
  if (config != nullptr && *config != '\0') {
    errors = ConfigureFromFile(config);
    if (!errors.empty()) errors += "; no host adapter is offered";
  } else {
    Reset();
  }
  // A trace that cannot be written leaves the drives as they are.
  const char* trace = std::getenv(kTraceVariable);
  if (trace != nullptr && *trace != '\0') {
    const std::string error = SetTraceFile(trace);
    if (!error.empty()) errors += (errors.empty() ? "" : "; ") + error + "; the drives run without a trace";
  }
  return errors;
}

void Reset() { Manager::Instance().Reset(); }

SimulatedDrive* Drive(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun) {
  return Manager::Instance().FindDrive(adapter, target, lun);
}

std::vector<TraceEntry> Trace() { return Manager::Instance().TraceEntries(); }
void ClearTrace() { Manager::Instance().ClearTrace(); }
void SetTraceEnabled(bool enabled) { Manager::Instance().SetTraceEnabled(enabled); }
std::string SetTraceFile(const std::string& path) { return Manager::Instance().SetTraceFile(path); }
void PauseCompletions() { Manager::Instance().PauseCompletions(); }
void ResumeCompletions() { Manager::Instance().ResumeCompletions(); }
bool CompletionThreadRunning() { return Manager::Instance().CompletionThreadRunning(); }

}  // namespace aspisim
