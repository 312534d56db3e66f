// The keys a person types, decoded from the bytes a terminal (or a pipe)
// delivers: printable characters, Enter, Escape, the arrow keys and the few
// control keys the terminal toolkit gives a meaning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

enum class KeyKind {
  Character,  // a printable character, in `character`
  Enter,
  Escape,
  Up,
  Down,
  Interrupt,  // Ctrl+C: asks to close, as the close box does; never kills a run
  Redraw,     // Ctrl+L
};

struct Key {
  KeyKind kind = KeyKind::Character;
  char character = 0;
  bool operator==(const Key&) const = default;
};

// Decodes keys from a stream of bytes that may arrive in pieces: an escape
// sequence cut at the end of one read is completed by the next.
class KeyDecoder {
 public:
  std::vector<Key> Feed(std::string_view bytes);
  // The input ended: a lone Escape still waiting is delivered.
  std::vector<Key> Finish();

 private:
  std::string pending_;
};

}  // namespace vcl
