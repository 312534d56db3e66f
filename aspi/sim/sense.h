// Fixed-format sense data as the simulated drives report it.
#pragma once

#include <array>
#include <cstdint>

namespace aspisim {

inline constexpr std::size_t kSenseBytes = 18;
using SenseBytes = std::array<std::uint8_t, kSenseBytes>;

// Response code 0x70 (current error, fixed format), the key byte at 2 taken
// whole so that a fault can carry flag bits above the key, additional length
// 10, the additional sense code at 12 and its qualifier at 13.
constexpr SenseBytes FixedSense(std::uint8_t keyByte, std::uint8_t code, std::uint8_t qualifier) {
  SenseBytes sense{};
  sense[0] = 0x70;
  sense[2] = keyByte;
  sense[7] = 10;
  sense[12] = code;
  sense[13] = qualifier;
  return sense;
}

namespace sense {
inline constexpr SenseBytes kInvalidCommand = FixedSense(0x05, 0x20, 0x00);
inline constexpr SenseBytes kInvalidField = FixedSense(0x05, 0x24, 0x00);
inline constexpr SenseBytes kSequenceError = FixedSense(0x05, 0x2C, 0x00);
inline constexpr SenseBytes kPowerOnReset = FixedSense(0x06, 0x29, 0x00);
inline constexpr SenseBytes kBecomingReady = FixedSense(0x02, 0x04, 0x01);
inline constexpr SenseBytes kMediumNotPresent = FixedSense(0x02, 0x3A, 0x00);
}  // namespace sense

}  // namespace aspisim
