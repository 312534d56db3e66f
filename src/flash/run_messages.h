// What the flash run says to the user, word for word.
#pragma once

namespace burnkit {

// Refusals and questions carry this caption and the information icon; the
// completion question alone ends its caption with a blank.
inline constexpr char kRunCaption[] = "Burnkit";
inline constexpr char kCompletionCaption[] = "Burnkit ";

inline constexpr char kEmptyTargetList[] = "The device does not match with this FW !!! ";
inline constexpr char kRefusedByteSeven[] = "FW does not match with device !!";
inline constexpr char kWrongFamily[] = "FW does not match with device or does not select proper update FW !!";
inline constexpr char kOlderQuestion[] = "The FW is older than previous one. Do you want to continue?";
// A check could not be made because the drive's answer stopped before the
// bytes it reads: the drive is left as it is, as for a refusal.
inline constexpr char kAnswerIncomplete[] =
    "The drive did not answer in full, so it cannot be checked against this FW.\nThe drive has not been updated!";
inline constexpr char kSameQuestion[] = "The FW is the same as previous one. Do you want to continue?";
inline constexpr char kCompletionQuestion[] =
    "The device update has completed successfully.\nPlease re-boot your computer and that all unsaved data should "
    "be saved before rebooting the system.";

// Failures of a download carry no caption of their own and an OK button.
inline constexpr char kError911[] = "Error 911!\nPlease contact your vendor!";
inline constexpr char kError241[] = "Error 241!\nPlease contact your vendor!";
inline constexpr char kError896[] = "Error 896!\nPlease contact your vendor!";
inline constexpr char kFlashFail[] = "Flash FW fail !\nPlease contact your vendor!";
inline constexpr char kError972[] = "Error 972!!!\nPlease contact your vendor immediately!";
inline constexpr char kDriveNotBack[] = "Flash may error, please close this window and restart your system!";

// Said where a drive or the image leaves the run no sound way on.
inline constexpr char kDriveDoesNotStop[] =
    "The drive does not stop its disc.\nPlease remove the disc, restart your system and try again!";
inline constexpr char kDriveDoesNotAnswer[] =
    "The drive does not answer.\nPlease check its connection, restart your system and try again!";
inline constexpr char kImageDoesNotFitSequence[] =
    "The built-in firmware image does not fit this drive's download.\nPlease contact your vendor!";

}  // namespace burnkit
