#include "support/simulated_drives.h"

#include <gtest/gtest.h>

#include "aspi/sim/simulator.h"
#include "support/stale_bytes.h"

namespace burnkit::testing {

void InstallSimulatedDrives(winapi::FakeSystemCalls& system, const std::string& json) {
  system.AddLibrary(kManagerPath, {{"GetASPI32SupportInfo", &aspisim::GetASPI32SupportInfo},
                                   {"SendASPI32Command", &SendWithStaleBytes}});
  if (json.empty()) {
    aspisim::Reset();
  } else {
    const std::string error = aspisim::Configure(json);
    EXPECT_EQ(error, "") << json;
  }
}

vcl::ScriptedAnswer AdministratorYes() { return vcl::Yes(kAdministratorPrompt, kBurnkit); }
vcl::ScriptedAnswer AdministratorNo() { return vcl::No(kAdministratorPrompt, kBurnkit); }

}  // namespace burnkit::testing
