#include "vcl/terminal/keys.h"

namespace vcl {

namespace {

constexpr char kEscape = '\x1b';

bool IsFinalByte(char c) { return c >= '@' && c <= '~'; }

}  // namespace

std::vector<Key> KeyDecoder::Feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<Key> keys;
  std::size_t i = 0;
  while (i < pending_.size()) {
    const char c = pending_[i];
    if (c == kEscape) {
      // A sequence (ESC [ ... final, or ESC O x) is an arrow or another
      // special key; ESC followed by anything else, or by nothing more in
      // this read, is the Escape key itself. A person's Escape arrives alone.
      if (i + 1 >= pending_.size()) {
        keys.push_back({KeyKind::Escape, 0});
        ++i;
        continue;
      }
      const char introducer = pending_[i + 1];
      if (introducer != '[' && introducer != 'O') {
        keys.push_back({KeyKind::Escape, 0});
        ++i;
        continue;
      }
      std::size_t end = i + 2;
      if (introducer == '[') {
        while (end < pending_.size() && !IsFinalByte(pending_[end])) ++end;
      }
      if (end >= pending_.size()) break;  // the rest comes with the next read
      const char final = pending_[end];
      if (final == 'A') keys.push_back({KeyKind::Up, 0});
      if (final == 'B') keys.push_back({KeyKind::Down, 0});
      i = end + 1;
      continue;
    }
    if (c == '\r' || c == '\n') {
      keys.push_back({KeyKind::Enter, 0});
      // A terminal that sends CR LF for one Enter gives one key.
      if (c == '\r' && i + 1 < pending_.size() && pending_[i + 1] == '\n') ++i;
    } else if (c == '\x03') {
      keys.push_back({KeyKind::Interrupt, 0});
    } else if (c == '\x0c') {
      keys.push_back({KeyKind::Redraw, 0});
    } else if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F) {
      keys.push_back({KeyKind::Character, c});
    }
    ++i;
  }
  pending_.erase(0, i);
  return keys;
}

std::vector<Key> KeyDecoder::Finish() {
  std::vector<Key> keys;
  if (!pending_.empty() && pending_[0] == kEscape) keys.push_back({KeyKind::Escape, 0});
  pending_.clear();
  return keys;
}

}  // namespace vcl
