/*
 * Turns the sense bytes a driver hands back into the 18-byte fixed format.
 */
#include "aspi/sg/fixed_sense.h"

#include <algorithm>
#include <cstring>

namespace aspisg {

aspifront::SenseBytes FixedFormatSense(const std::uint8_t* sense, std::size_t length) {
  aspifront::SenseBytes fixed{};
  if (length == 0) return fixed;
  // Bit 7 is the valid bit, so 0xF2 counts as descriptor format 0x72.
  const std::uint8_t code = sense[0] & 0x7F;
  if ((code == 0x72 || code == 0x73) && length >= 4) {
    fixed = aspifront::FixedSense(sense[1] & 0x0F, sense[2], sense[3]);
    if (code == 0x73) fixed[0] = 0x71;
    return fixed;
  }
  // Fixed format, or descriptor sense under 4 bytes, is copied as it is: cut at 18 bytes and
  // zero-filled below that.
  std::memcpy(fixed.data(), sense, std::min(length, fixed.size()));
  return fixed;
}

}  // namespace aspisg
