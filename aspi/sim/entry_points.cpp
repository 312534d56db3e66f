// The library's face: every call goes to the one manager of the process. No
// exception leaves through the entry points; the program calls them as C.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "aspi/sim/manager.h"
#include "aspi/sim/simulator.h"

namespace aspisim {

namespace {

// A configuration is a few kilobytes; anything this large is not one.
constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

}  // namespace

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
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::string("cannot be read: ") + std::strerror(errno);
    std::string text;
    // One byte more than allowed tells a file that is too large.
    text.resize(kMaxConfigFileSize + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad()) return "cannot be read";
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > kMaxConfigFileSize)
      return "larger than " + std::to_string(kMaxConfigFileSize) + " bytes, not a configuration";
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
