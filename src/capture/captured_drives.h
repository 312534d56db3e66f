// What a capture saw of this computer's drives: the manager's answers to
// discovery, and every read command each drive was sent with the drive's
// answer to it, exactly as they came. Nothing here is judged or corrected;
// turning it into a simulator configuration is sim_config_writer.h's job.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace burnkit::capture {

// The only commands a capture sends: the ones that read what a drive is.
enum class ReadCommand : std::uint8_t {
  Inquiry,
  ReadDriveInfo,
  ReadIdentification,
  ReadSettingsPage,
  ReadFlashSize,
};
inline constexpr std::size_t kReadCommandCount = 5;

// The command's name as the simulator's configuration and trace spell it.
std::string_view ConfigName(ReadCommand command);
// The name a person reads in the capture's output ("READ DRIVE INFO").
std::string_view PlainName(ReadCommand command);

// Bytes of an answer that are kept with it: enough for every record the
// program reads (the settings page is 128 bytes; INQUIRY data 36).
inline constexpr std::size_t kKeptAnswerBytes = 128;
inline constexpr std::size_t kSenseBytes = 18;

// One command to one drive and what came back.
struct CallAnswer {
  ReadCommand command = ReadCommand::Inquiry;
  std::uint32_t call = 0;  // 1, 2, ... of this command to this drive
  // The manager completed the request within the program's time limit; false
  // when the program had to give up on it (it never completed).
  bool completed = false;
  std::uint8_t status = 0;  // the final SRB_Status
  std::uint8_t haStat = 0;
  std::uint8_t targStat = 0;
  // The sense bytes, when the manager reported any (all zero: none).
  std::array<std::uint8_t, kSenseBytes> sense{};
  std::uint32_t requested = 0;  // bytes the command asked for
  std::uint32_t moved = 0;      // bytes the drive delivered
  // The manager answered the call with SS_PENDING and completed it later.
  bool pending = false;
  std::uint32_t microseconds = 0;  // from the call to the completion
  // The first kKeptAnswerBytes of what the drive delivered.
  std::array<std::uint8_t, kKeptAnswerBytes> data{};

  bool Succeeded() const { return completed && status == 0x01 /* SS_COMP */; }
  // Succeeded with every byte asked for: the program takes anything less
  // (a short answer, GOOD though it is) for a failed command.
  bool Whole() const { return Succeeded() && moved == requested; }
  bool SenseGiven() const;
};

// The adapter inquiry as the manager answered it.
struct AdapterSeen {
  std::uint8_t status = 0;
  std::uint8_t maxTargets = 0;  // HA_Unique[3]
  std::uint8_t residualFlags = 0;  // HA_Unique[2]
};

// One device type request of the scan.
struct AddressSeen {
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::uint8_t status = 0;
  std::uint8_t type = 0;
};

struct CapturedDrive {
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::vector<CallAnswer> calls;  // in the order they were sent
  // Bytes 128 and on of the first settings page the drive gave whole, when
  // its page is longer than the 128 bytes the program works with.
  std::vector<std::uint8_t> pageBeyond;
};

struct CapturedInstallation {
  // GetASPI32SupportInfo's whole answer.
  std::uint32_t supportInfo = 0;
  // The adapters inquired, 0 .. count - 1; empty when the answer above
  // stopped discovery.
  std::vector<AdapterSeen> adapters;
  // Every device type request of the scan, in scan order.
  std::vector<AddressSeen> addresses;
  // The CD/DVD drives the program lists, in its order, with their answers.
  std::vector<CapturedDrive> drives;
  // A command never completed: the program gives up on a manager then, and
  // nothing after it was asked.
  bool managerGivenUp = false;
  // Requests the read-only guard kept from the manager: always 0 unless the
  // capture itself is broken.
  std::uint32_t refusedRequests = 0;
};

}  // namespace burnkit::capture
