// Fixed-format sense data as the simulated drives report it.
#pragma once

#include "aspi/front/request.h"

namespace aspisim {

using aspifront::FixedSense;
using aspifront::kSenseBytes;
using aspifront::SenseBytes;

namespace sense {
inline constexpr SenseBytes kInvalidCommand = FixedSense(0x05, 0x20, 0x00);
inline constexpr SenseBytes kInvalidField = FixedSense(0x05, 0x24, 0x00);
inline constexpr SenseBytes kSequenceError = FixedSense(0x05, 0x2C, 0x00);
inline constexpr SenseBytes kPowerOnReset = FixedSense(0x06, 0x29, 0x00);
inline constexpr SenseBytes kBecomingReady = FixedSense(0x02, 0x04, 0x01);
inline constexpr SenseBytes kMediumNotPresent = FixedSense(0x02, 0x3A, 0x00);
}  // namespace sense

}  // namespace aspisim
