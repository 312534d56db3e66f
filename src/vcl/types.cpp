#include "vcl/types.h"

namespace vcl {

std::uint32_t ColorToRGB(TColor color) {
  const auto value = static_cast<std::uint32_t>(color);
  if ((value & 0xFF000000u) == 0xFF000000u) {
    switch (value & 0xFFu) {
      case 0x05: return 0xFFFFFF;  // window
      case 0x08: return 0x000000;  // window text
      case 0x0B: return 0xF4F7FC;  // inactive border
      case 0x0F: return 0xF0F0F0;  // button face
      default: return 0xF0F0F0;    // any other system colour: the face colour
    }
  }
  // 0x00BBGGRR -> 0x00RRGGBB
  return ((value & 0xFFu) << 16) | (value & 0xFF00u) | ((value >> 16) & 0xFFu);
}

}  // namespace vcl
