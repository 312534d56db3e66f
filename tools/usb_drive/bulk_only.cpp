/*
 * Decodes and checks the host's 31-byte command wrapper, encodes the 13-byte status wrapper, and
 * picks how a short data-in phase ends. Multi-byte fields are read and written byte by byte,
 * lowest first, so the host's own byte order plays no part.
 */
#include "bulk_only.h"

#include <algorithm>

namespace usbdrive {

namespace {

// Lowest byte first: the bytes 01 02 00 00 give 0x201, that is 513.
std::uint32_t Little32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
         (std::uint32_t{bytes[3]} << 24);
}

void PutLittle32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Checks run size, then signature, then fields, and the first problem found is reported; with a
// problem, cbw is only partly filled.
ParsedCbw ParseCbw(std::span<const std::uint8_t> bytes, std::uint8_t maxLun) {
  ParsedCbw parsed;
  if (bytes.size() != kCbwSize) {
    parsed.problem = CbwProblem::WrongSize;
    return parsed;
  }
  if (Little32(&bytes[0]) != kCbwSignature) {
    parsed.problem = CbwProblem::WrongSignature;
    return parsed;
  }
  CommandBlockWrapper& cbw = parsed.cbw;
  cbw.tag = Little32(&bytes[4]);
  cbw.dataLength = Little32(&bytes[8]);
  const std::uint8_t flags = bytes[12];
  // The masked values are kept, while the test below looks at the raw bytes for reserved bits.
  cbw.lun = bytes[13] & 0x0F;
  cbw.cbLength = bytes[14] & 0x1F;
  // Bits 0..6 of the flags, the upper half of the LUN byte and the upper
  // three bits of the length byte are reserved and must be zero.
  if ((flags & 0x7F) != 0 || (bytes[13] & 0xF0) != 0 || (bytes[14] & 0xE0) != 0 || cbw.lun > maxLun ||
      cbw.cbLength < 1 || cbw.cbLength > 16) {
    parsed.problem = CbwProblem::NotMeaningful;
    return parsed;
  }
  // Only cbLength bytes are copied from offset 15; a 6-byte block leaves cb[6] to cb[15] at their
  // zero initial value.
  std::copy_n(&bytes[15], cbw.cbLength, cbw.cb.begin());
  if (cbw.dataLength != 0) cbw.direction = (flags & kCbwFlagDataIn) != 0 ? Direction::In : Direction::Out;
  return parsed;
}

CswBytes BuildCsw(std::uint32_t tag, std::uint32_t residue, CswStatus status) {
  CswBytes csw{};
  PutLittle32(&csw[0], kCswSignature);
  PutLittle32(&csw[4], tag);
  PutLittle32(&csw[8], residue);
  csw[12] = static_cast<std::uint8_t>(status);
  return csw;
}

// With expected 1000 and a packet size of 512: sent 512 gives Stall, sent 500 gives ShortPacket,
// and sent 0 gives Stall. A packet size of 0 also gives Stall, before any modulo by it.
DataInEnd EndOfDataIn(std::uint32_t expected, std::uint32_t sent, std::uint32_t packetSize) {
  if (sent >= expected) return DataInEnd::Complete;
  if (packetSize == 0 || sent % packetSize == 0) return DataInEnd::Stall;
  return DataInEnd::ShortPacket;
}

}  // namespace usbdrive
