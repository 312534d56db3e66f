/*
 * Keeps the process's one start-up result, the target list's append and lookup, and the resets to
 * a fresh state.
 */
#include "drives/startup_results.h"

#include <algorithm>

#include "image/builtin_image.h"

namespace burnkit {

StartupResults Startup = FreshStartupResults();

void TargetListType::Append(std::uint8_t driveIndex) {
  if (Count >= kMaxDrives || Contains(driveIndex)) return;
  Entries[Count] = driveIndex;
  ++Count;
}

bool TargetListType::Contains(std::uint8_t driveIndex) const {
  // Clamping Count keeps the search inside Entries even if Count was set past kMaxDrives.
  const std::uint8_t listed = std::min<std::uint8_t>(Count, kMaxDrives);
  return std::find(Entries, Entries + listed, driveIndex) != Entries + listed;
}

StartupResults FreshStartupResults() {
  StartupResults fresh;
  fresh.ImageMode = BuiltInImage().StoredImageMode;
  return fresh;
}

void DetectImageMode(StartupResults& results) {
  // The current mode is passed in as the answer when no container tag is found.
  results.ImageMode = DetectedImageMode(BuiltInImage(), results.ImageMode);
}

void ResetStartupResults() { Startup = FreshStartupResults(); }

}  // namespace burnkit
