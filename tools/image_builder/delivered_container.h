// The container the program is delivered with when the build is given no
// firmware of its own: the delivered header values and a payload of the
// delivered length. The payload is made up here, from a fixed-seed generator,
// so it is high-entropy like compressed firmware and the same on every build;
// it is no firmware of any drive.
#pragma once

#include <cstdint>
#include <vector>

namespace burnkit::imagebuilder {

inline constexpr std::uint32_t kDeliveredPayloadLength = 901133;

std::vector<std::uint8_t> DeliveredContainer();

// The raw image region as delivered: byte 0 is 0x20, the rest is 0.
std::vector<std::uint8_t> DeliveredRawImage();

}  // namespace burnkit::imagebuilder
