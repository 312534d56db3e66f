// How long a simulated drive takes over a command: a delay for one kind of
// command, else the delay for any command, else the drive's completion delay
// in microseconds (which every command shares).
#include <algorithm>

#include "aspi/sim/config.h"

namespace aspisim {

std::chrono::microseconds CompletionDelay(const DeviceConfig& device, Command command) {
  std::optional<std::uint32_t> milliseconds = device.commandDelayMilliseconds[static_cast<std::size_t>(command)];
  if (!milliseconds) milliseconds = device.anyCommandDelayMilliseconds;
  if (milliseconds) return std::chrono::milliseconds(*milliseconds);
  return std::chrono::microseconds(device.completionDelayMicroseconds);
}

bool DelaysCompletions(const DeviceConfig& device) {
  if (device.completionDelayMicroseconds != 0 || device.anyCommandDelayMilliseconds.value_or(0) != 0) return true;
  return std::any_of(device.commandDelayMilliseconds.begin(), device.commandDelayMilliseconds.end(),
                     [](const std::optional<std::uint32_t>& delay) { return delay.value_or(0) != 0; });
}

}  // namespace aspisim
