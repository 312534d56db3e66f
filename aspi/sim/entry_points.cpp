// The library's face: every call goes to the one manager of the process. No
// exception leaves through the entry points; the program calls them as C.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "aspi/sim/manager.h"
#include "common/checked_path.h"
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
    // Read while the program holds its start lock: a pipe or a device by this
    // name would hold it for as long as nobody writes, so only a plain file
    // is opened, walked to through directories and links that nobody but
    // root or the user could have changed (common/checked_path.h).
    const uid_t user = ::geteuid();
    checkedpath::Place place = checkedpath::Walk(path, user, checkedpath::LastLink::Follow);
    struct stat info {};
    checkedpath::Descriptor file;
    if (place.Reached()) file = checkedpath::OpenPlainFile(place, user, info);
    if (!file.Valid()) {
      if (!place.refusal.empty()) return place.refusal;
      return std::string("cannot be read: ") + std::strerror(place.error);
    }
    std::string text;
    // One byte more than allowed tells a file that is too large.
    text.resize(kMaxConfigFileSize + 1);
    std::size_t length = 0;
    while (length < text.size()) {
      const ssize_t got = ::read(file.Get(), text.data() + length, text.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::string("cannot be read: ") + std::strerror(errno);
      if (got == 0) break;
      length += static_cast<std::size_t>(got);
    }
    text.resize(length);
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
