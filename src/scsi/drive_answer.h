// What the drive answered to the last command: whether the command reached
// the drive and came back with a status of the drive's own, and the sense the
// drive gave with a CHECK CONDITION.
//
// The loops that wait on a drive (family D's stop loop, the wait after
// programming) decide on this and on nothing else: the sense bytes are read
// here and nowhere else. A failure can mean two
// very different things: the drive answered, with CHECK CONDITION or another
// status (it is there and says why it did not do it), or nothing answered (the
// host adapter lost the command or timed it out, the device is gone, the
// manager aborted it or was given up on). And sense bytes mean something only
// for the command whose CHECK CONDITION brought them: after a failure with a
// plain status the sense area says nothing about that command.
#pragma once

#include <cstdint>
#include <optional>

namespace burnkit {

// The sense of a CHECK CONDITION, fixed format.
struct DriveSense {
  std::uint8_t Byte2;      // the sense key with the flag bits above it
  std::uint8_t Key;        // byte 2, low four bits
  std::uint8_t Code;       // additional sense code, byte 12
  std::uint8_t Qualifier;  // its qualifier, byte 13
};

struct DriveAnswer {
  // The drive gave a status of its own: GOOD (also with fewer data bytes than
  // asked), CHECK CONDITION, BUSY or any other SCSI status.
  bool Answered = false;
  // Only when the drive answered CHECK CONDITION and sense came with it.
  std::optional<DriveSense> Sense;
  // Nothing is at the drive's address now: the manager sent nothing and says
  // so. A drive on USB or another hot-plug bus leaves it while it restarts
  // after programming its flash and comes back a while later; a manager the
  // program has given up on is never this.
  bool Away = false;
  // The host adapter ended the command at once without a status of the
  // drive's: the link to the drive broke off under it (a transfer error, a
  // phase error, a bus reset). A USB drive that leaves the bus while it holds
  // a command ends it so, before the kernel knows the device is gone; a
  // moment later nothing is at its address. A time-out is not this: the
  // adapter waited the command's whole time for the drive, which was there
  // and said nothing.
  bool CutOff = false;

  // The drive says it has restarted: UNIT ATTENTION with no flag bit beside
  // the key (the whole of sense byte 2 is compared; a flag set beside it is
  // some other report).
  bool ReportsRestart() const;
  // The drive says it has no disc: NOT READY, MEDIUM NOT PRESENT.
  bool ReportsNoMedium() const;
};

// The sense keys and codes the loops decide on.
inline constexpr std::uint8_t kSenseKeyNotReady = 0x02;
inline constexpr std::uint8_t kSenseKeyUnitAttention = 0x06;
inline constexpr std::uint8_t kSenseCodeMediumNotPresent = 0x3A;

// The judgement over what a finished request left: its ASPI status, host
// adapter and target status, and the sense bytes copied after it (18 bytes).
DriveAnswer JudgeDriveAnswer(std::uint8_t status, std::uint8_t haStat, std::uint8_t targStat,
                             const std::uint8_t* sense);

// The same for the last command the program sent. Nothing counts as an answer
// once the program has given up on the manager.
DriveAnswer LastDriveAnswer();

}  // namespace burnkit
