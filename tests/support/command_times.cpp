#include "support/command_times.h"

#include "scsi/request.h"

namespace burnkit::testing {
namespace {

// The hook is a plain function pointer, so what it records goes through
// these; one scenario runs at a time.
const vcl::HeadlessToolkit* clock = nullptr;
std::vector<TimedCommand>* recorded = nullptr;
void (*windowHook)() = nullptr;

void RecordAndPump() {
  recorded->push_back({clock->Now(), CommandRequest.CDBByte[0], LastRequestStatus()});
  if (windowHook != nullptr) windowHook();
}

}  // namespace

void RecordCommandTimes(const vcl::HeadlessToolkit& toolkit, std::vector<TimedCommand>& into) {
  clock = &toolkit;
  recorded = &into;
  if (AfterCommand != &RecordAndPump) windowHook = AfterCommand;
  AfterCommand = &RecordAndPump;
}

std::vector<TimedCommand> LastRunOf(const std::vector<TimedCommand>& commands, std::uint8_t operation) {
  std::vector<TimedCommand> run;
  bool inRun = false;
  for (const TimedCommand& command : commands) {
    if (command.operation != operation) {
      inRun = false;
      continue;
    }
    if (!inRun) run.clear();
    inRun = true;
    run.push_back(command);
  }
  return run;
}

}  // namespace burnkit::testing
