#include "vcl/win32/message_box_style.h"

#include "vcl/toolkit.h"

namespace vcl {

namespace {
constexpr unsigned kButtonMask = 0x0F;
constexpr unsigned kIconMask = 0xF0;
constexpr unsigned kTopmost = 0x00040000;    // MB_TOPMOST
constexpr unsigned kSetForeground = 0x00010000;  // MB_SETFOREGROUND
}  // namespace

unsigned MessageBoxStyle(unsigned flags, bool ownerStaysOnTop) {
  // Only what the program may ask for goes through: one of the two button
  // sets and one of the two icons. Anything else would show a box the
  // program cannot answer (Abort/Retry/Ignore) or one it never meant.
  const unsigned buttons = (flags & kButtonMask) == MB_YESNO ? MB_YESNO : MB_OK;
  const unsigned icon = flags & kIconMask;
  const unsigned knownIcon = icon == MB_ICONERROR || icon == MB_ICONINFORMATION ? icon : 0;
  unsigned style = buttons | knownIcon | kSetForeground;
  if (ownerStaysOnTop) style |= kTopmost;
  return style;
}

std::string MessageBoxTitle(const char* caption) { return caption != nullptr ? std::string(caption) : "Error"; }

int MessageBoxAnswer(unsigned flags, int result) {
  if ((flags & kButtonMask) != MB_YESNO) return IDOK;
  return result == IDYES ? IDYES : IDNO;
}

}  // namespace vcl
