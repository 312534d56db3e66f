// What only the Linux event object has: its handle is an eventfd's
// descriptor plus one. For the Linux implementation and for tests that look
// at the descriptor itself.
#pragma once

#include <climits>
#include <cstdint>

namespace eventobject {

inline void* HandleOf(int descriptor) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(descriptor) + 1);
}

// The descriptor behind a handle; -1 for a handle no descriptor can be.
inline int DescriptorOf(const void* handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || value - 1 > static_cast<std::uintptr_t>(INT_MAX)) return -1;
  return static_cast<int>(value - 1);
}

}  // namespace eventobject
