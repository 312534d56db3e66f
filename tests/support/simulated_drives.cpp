#include "support/simulated_drives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "aspi/sim/simulator.h"
#include "support/stale_bytes.h"

namespace burnkit::testing {

namespace {

// Every drive set a test runs the program on, one line each, for the
// capture's round trip (tests/capture): it takes the drive sets of the
// scenario tests from there rather than from a copy that could fall behind.
void NoteDriveSet(const std::string& json) {
  const char* path = std::getenv(kDriveSetLogVariable);
  if (path == nullptr || *path == '\0') return;
  std::string line = json;
  // A JSON text holds a line feed only between its tokens, where a blank
  // means the same.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::ofstream(path, std::ios::app) << line << '\n';
}

}  // namespace

void InstallSimulatedDrives(winapi::FakeSystemCalls& system, const std::string& json) {
  NoteDriveSet(json);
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
