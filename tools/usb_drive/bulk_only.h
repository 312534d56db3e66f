// The USB Mass Storage Class Bulk-Only Transport as the device side sees it:
// the 31-byte Command Block Wrapper the host sends before every command, the
// 13-byte Command Status Wrapper the device answers after it, and how a data
// phase that moved less than the host asked for must end. No I/O here: the
// bus code (usb_port) does what these decide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace usbdrive {

inline constexpr std::uint32_t kCbwSignature = 0x43425355;  // "USBC", little-endian
inline constexpr std::uint32_t kCswSignature = 0x53425355;  // "USBS"
inline constexpr std::size_t kCbwSize = 31;
inline constexpr std::size_t kCswSize = 13;
inline constexpr std::uint8_t kCbwFlagDataIn = 0x80;
// Bulk-Only class requests on the control endpoint.
inline constexpr std::uint8_t kBulkOnlyResetRequest = 0xFF;
inline constexpr std::uint8_t kGetMaxLunRequest = 0xFE;

enum class Direction : std::uint8_t { None, In, Out };

struct CommandBlockWrapper {
  std::uint32_t tag = 0;
  // dCBWDataTransferLength: what the host expects to move (Hi or Ho).
  std::uint32_t dataLength = 0;
  Direction direction = Direction::None;
  std::uint8_t lun = 0;
  std::uint8_t cbLength = 0;
  std::array<std::uint8_t, 16> cb{};  // bytes past cbLength are 0
};

enum class CbwProblem : std::uint8_t {
  None,
  WrongSize,       // not 31 bytes: not valid
  WrongSignature,  // not "USBC": not valid
  NotMeaningful,   // reserved bits set, a LUN the device lacks, a block length outside 1..16
};

struct ParsedCbw {
  CbwProblem problem = CbwProblem::None;
  CommandBlockWrapper cbw;
};

// Checks a received wrapper as the transport defines valid and meaningful.
// A wrapper with the data length 0 has no direction, whatever its flag says.
ParsedCbw ParseCbw(std::span<const std::uint8_t> bytes, std::uint8_t maxLun);

enum class CswStatus : std::uint8_t { Passed = 0, Failed = 1, PhaseError = 2 };

using CswBytes = std::array<std::uint8_t, kCswSize>;
CswBytes BuildCsw(std::uint32_t tag, std::uint32_t residue, CswStatus status);

// How the device ends a data-in phase in which it sent `sent` of the
// `expected` bytes. The host's transfer ends by itself when everything came,
// or when a packet shorter than the endpoint's packet size arrived. When the
// device stops after a whole number of full packets (nothing at all
// included), the host would wait for more and take the status wrapper for
// data: the device must stall the endpoint, and the host clears the stall
// and reads the wrapper.
enum class DataInEnd : std::uint8_t { Complete, ShortPacket, Stall };
DataInEnd EndOfDataIn(std::uint32_t expected, std::uint32_t sent, std::uint32_t packetSize);

}  // namespace usbdrive
