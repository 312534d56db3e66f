/*
 * Copies one image chunk into the transfer buffer.
 */
#include "flash/chunk_copy.h"

#include "drives/discovery.h"
#include "scsi/request.h"

namespace burnkit {

bool CopyChunk(std::span<const std::uint8_t> region, std::uint32_t offset, std::uint32_t length) {
  if (length >= kTransferBufferSize) return false;
  // Comparing the remaining size avoids computing offset + length, which could wrap.
  if (offset > region.size() || region.size() - offset < length) return false;
  CopyBytes(region.data(), offset, length, TransferBuffer);
  return true;
}

}  // namespace burnkit
