// Copying one chunk of an image region into the transfer buffer, from where a
// write command sends it.
#pragma once

#include <cstdint>
#include <span>

namespace burnkit {

// Copies region bytes offset .. offset + length - 1 to TransferBuffer bytes
// 0 .. length - 1 and writes a zero byte at TransferBuffer byte length. Refuses,
// leaving the buffer untouched, a range that is not wholly inside the region or
// a length whose chunk and trailing zero would not fit the buffer (65,535 bytes
// at most), so nothing is ever sent that was not read from the image.
bool CopyChunk(std::span<const std::uint8_t> region, std::uint32_t offset, std::uint32_t length);

}  // namespace burnkit
