// The main job end to end on the default simulated drive: Update, the
// completion question, the drive holds the image.
#include <gtest/gtest.h>

#include "aspi/sim/simulator.h"
#include "image/builtin_image.h"
#include "support/scenario.h"
#include "support/simulated_drives.h"

namespace {

using burnkit::testing::Scenario;
using burnkit::testing::ScenarioResult;

// The text must match the completion box exactly, or the scripted No below answers nothing.
constexpr char kCompletion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";

TEST(FlashRunSmoke, TheDefaultDriveIsUpdatedAndTheRebootDeclined) {
  Scenario s;
  s.Drives();
  s.Answer(burnkit::testing::AdministratorYes());
  // Clicks Update at 1000 ms, after the administrator prompt has been answered Yes.
  s.Do(vcl::ClickAt(1000, "bbFlash"));
  // Answering No to the completion box declines the reboot, so the run ends with exit code 0 and
  // two boxes shown.
  s.Answer(vcl::No(kCompletion, "Burnkit "));
  const ScenarioResult r = s.Run();
  ASSERT_EQ(r.failure, "") << r;
  EXPECT_EQ(r.exitCode, 0);
  ASSERT_EQ(r.messageBoxes.size(), 2u) << r;
  const auto* drive = aspisim::Drive(0, 0);
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->Revision(), "DK73");
  const auto& image = burnkit::BuiltInImage();
  // Compares an FNV-1a 64 digest of the drive's first 901165 flash bytes with the same span of the
  // built-in image's container region.
  EXPECT_EQ(drive->FlashDigest(0, 901165), aspisim::Fnv1a64(image.ContainerRegion.data(), 901165));
  ASSERT_TRUE(r.window.has_value());
  EXPECT_EQ((*r.window)["cbDrv"].items, std::vector<std::string>{"ZOV     DVD-RW VNL-207  DK73"});
  EXPECT_EQ((*r.window)["ProgressBar1"].position, 60);
}

}  // namespace
