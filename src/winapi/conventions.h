// Rules of the original platform's calls that the real implementation and the
// fake both keep.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "winapi/winapi.h"

namespace winapi {

// The text calls' buffer rule: copies `text` with its terminating zero when
// `size` has room and returns its length; otherwise writes nothing and
// returns the size needed, zero included.
template <class Size>
Size CopyTextOut(const std::string& text, char* buffer, Size size) {
  if (buffer == nullptr || size < text.size() + 1) return static_cast<Size>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<Size>(text.size());
}

// Window titles and file names compare without regard to case (ASCII
// letters), as on the original platform.
inline std::string FoldCase(const std::string& text) {
  std::string folded = text;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// GetCurrentProcess answers this pseudo-handle rather than a real one.
inline HANDLE CurrentProcessPseudoHandle() { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)); }

// The locally unique id the original platform gives the shutdown privilege.
inline constexpr DWORD kShutdownPrivilegeLuid = 19;

}  // namespace winapi
