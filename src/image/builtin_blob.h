// The block of built-in firmware data that the image builder generated at build
// time and the linker placed in the program's read-only data.
#pragma once

#include <cstdint>
#include <span>

namespace burnkit {

std::span<const std::uint8_t> BuiltInImageBlob();

}  // namespace burnkit
