// The round trip of round_trip_test.cpp for every drive set the scenario
// tests run the program on. Those sets are made inside the scenario tests
// themselves; the fixture that runs before this test runs the scenario tests
// once with the variable that has the test support write each set down
// (support/simulated_drives.h), and this test reads them from there.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "capture_harness.h"

namespace burnkit::testing {
namespace {

TEST(CaptureRoundTrip, EveryDriveSetOfTheScenarioTests) {
  std::ifstream in(SCENARIO_DRIVE_SETS);
  ASSERT_TRUE(in.good()) << "no drive sets at " << SCENARIO_DRIVE_SETS << "; the collecting fixture did not run";
  std::set<std::string> sets;
  std::string line;
  while (std::getline(in, line)) sets.insert(line);
  ASSERT_FALSE(sets.empty());
  for (const std::string& set : sets) {
    ExpectRoundTrip(set);
    if (HasFatalFailure()) return;
  }
  std::printf("%zu distinct drive sets of the scenario tests round-tripped\n", sets.size());
}

}  // namespace
}  // namespace burnkit::testing
