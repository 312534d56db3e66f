// The simulated drives as the program meets them in a test: the in-process
// simulator installed as the manager the recording system calls load from the
// current directory, and the texts of the boxes that start-up shows.
#pragma once

#include <string>

#include "vcl/headless/script.h"
#include "winapi/fake/fake_system_calls.h"

namespace burnkit::testing {

inline constexpr char kManagerPath[] = ".\\wnaspi32.dll";

// Start-up's texts, as the program shows them.
inline constexpr char kAdministratorPrompt[] =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";
inline constexpr char kNoDeviceMessage[] = "You don't have administrator right to process.\n or No device is recognized!";
inline constexpr char kNoCompatibleDevice[] = "No compatible device is detected!";
inline constexpr char kIncompatibleFlash[] = "The FW is incompatible, please contact your vendor!";
inline constexpr char kNoVendorCommands[] = "NOT support ZOV vendor-unique command!";
inline constexpr char kBurnkit[] = "Burnkit";
inline constexpr char kInitialPanelText[] = "Can't recognize device!";

// When this variable names a file, every drive set given below is added to it
// as one line (an empty line for the built-in default set).
inline constexpr char kDriveSetLogVariable[] = "BURNKIT_TEST_DRIVE_SETS";

// Makes the in-process simulator the manager in the current directory and
// configures it: an empty text keeps the built-in default set (one drive the
// built-in image updates). A configuration the simulator refuses fails the
// test that gave it. Every data-in command finds the program's buffer full
// of stale bytes that the drive's answer overwrites (support/stale_bytes.h).
void InstallSimulatedDrives(winapi::FakeSystemCalls& system, const std::string& json = "");

// The administrator prompt answered as a person would.
vcl::ScriptedAnswer AdministratorYes();
vcl::ScriptedAnswer AdministratorNo();

}  // namespace burnkit::testing
