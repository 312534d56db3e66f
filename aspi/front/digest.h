// FNV-1a, 64-bit: offset basis 0xcbf29ce484222325, prime 0x100000001b3, one
// byte at a time (xor, then multiply). Cheap, allocation-free and easy to
// recompute in a test or a script, which is all a trace digest needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace aspifront {

inline constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

inline std::uint64_t Fnv1a64(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint64_t hash = kFnvOffsetBasis;
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace aspifront
