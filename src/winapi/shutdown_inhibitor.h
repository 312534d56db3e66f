// What a firmware update holds while it runs: sleep, shutdown and the idle
// action held off, so that the machine does not go down in the middle of a
// flash. Taken when the holder is made, released when it is released or ends;
// where nothing can hold them (no system bus, no logind) the holder holds
// nothing and the update goes on.
//
//   winapi::ShutdownInhibitor inhibitor;  // at the start of the run
//   ...
//   inhibitor.Release();                  // before asking for the restart
#pragma once

#include <memory>
#include <string>

#include "winapi/winapi.h"

namespace winapi {

// Who holds the lock and why, as a person who tries to shut down reads it.
inline constexpr char kInhibitorWho[] = "Burnkit";
inline constexpr char kInhibitorWhy[] =
    "Updating the firmware of a CD/DVD drive. Switching off or sleeping now could leave the drive unusable.";

class ShutdownInhibitor {
 public:
  ShutdownInhibitor();
  ~ShutdownInhibitor();
  ShutdownInhibitor(const ShutdownInhibitor&) = delete;
  ShutdownInhibitor& operator=(const ShutdownInhibitor&) = delete;

  // Lets go of the lock now; a second call does nothing.
  void Release();
  // Whether something holds sleep and shutdown off now.
  bool Held() const { return inhibition_ != nullptr; }

 private:
  std::unique_ptr<ShutdownInhibition> inhibition_;
};

}  // namespace winapi
