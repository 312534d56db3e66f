// The download memory and the flash: WriteMemory and ReadMemory address the
// 2 MiB memory, ProgramFlash and FinishDownload copy a range of it into the
// flash, after which the drive restarts with its new firmware.
#include <algorithm>
#include <cstring>

#include "aspi/sim/drive.h"

namespace aspisim {

namespace {

constexpr std::uint8_t kContainerTag[14] = {'Z', 'O', 'V', ' ', 'F', '/', 'W', ' ', 'F', 'i', 'l', 'e', ' ', ' '};
constexpr std::size_t kContainerTripleOffset = 14;
constexpr std::size_t kTripleSize = 6;
constexpr std::size_t kPageTripleOffset = 122;

std::uint32_t Big16(const std::uint8_t* bytes) { return (std::uint32_t{bytes[0]} << 8) | bytes[1]; }
std::uint32_t Big32(const std::uint8_t* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// In 64 bits: offset + length must not wrap around.
bool InsideMemory(std::uint32_t offset, std::uint32_t length) {
  return std::uint64_t{offset} + length <= kMemorySize;
}

}  // namespace

Outcome SimulatedDrive::ReadMemory(const Request& request) {
  const std::uint32_t offset = Big32(&request.cdb[4]);
  const std::uint32_t length = Big16(&request.cdb[8]);
  if (!InsideMemory(offset, length)) return Outcome::CheckCondition(sense::kInvalidField);
  const std::uint32_t count = std::min(length, request.bufLen);
  memory_.Read(offset, request.buffer, count);
  return Outcome::Good(count);
}

// The drive takes the bytes it says it took, and no others: a short answer
// leaves the rest of the range as it was.
Outcome SimulatedDrive::WriteMemory(const Request& request, std::uint32_t takeAtMost) {
  const std::uint32_t offset = Big32(&request.cdb[4]);
  const std::uint32_t length = Big16(&request.cdb[8]);
  if (!InsideMemory(offset, length) || length != request.bufLen)
    return Outcome::CheckCondition(sense::kInvalidField);
  const std::uint32_t taken = std::min(length, takeAtMost);
  if (taken == 0) return Outcome::Accepted(0);
  memory_.Write(offset, request.buffer, taken);
  if (downloadBegin_ == downloadEnd_) {
    downloadBegin_ = offset;
    downloadEnd_ = offset + taken;
  } else {
    downloadBegin_ = std::min(downloadBegin_, offset);
    downloadEnd_ = std::max(downloadEnd_, offset + taken);
  }
  return Outcome::Accepted(taken);
}

// Modes 0 (the range given) and 2 (from the start of the image) are the two
// the maker's tools use; both copy the range named.
Outcome SimulatedDrive::ProgramFlash(const Request& request) {
  const std::uint8_t mode = request.cdb[3];
  const std::uint32_t offset = Big32(&request.cdb[4]);
  const std::uint32_t length = Big32(&request.cdb[8]);
  if ((mode != 0 && mode != 2) || length == 0 || !InsideMemory(offset, length))
    return Outcome::CheckCondition(sense::kInvalidField);
  Program(offset, length, mode, Command::ProgramFlash);
  return Outcome::Good();
}

// Programs what the download since the last programming covered; with
// nothing downloaded there is nothing to finish.
Outcome SimulatedDrive::FinishDownload() {
  if (downloadBegin_ == downloadEnd_) return Outcome::CheckCondition(sense::kSequenceError);
  Program(downloadBegin_, downloadEnd_ - downloadBegin_, 0, Command::FinishDownload);
  return Outcome::Good();
}

void SimulatedDrive::Program(std::uint32_t offset, std::uint32_t length, std::uint8_t mode, Command command) {
  flash_.CopyFrom(memory_, offset, length);
  ++programCount_;
  lastProgrammed_ = ProgrammedRange{offset, length, mode, command};
  downloadBegin_ = downloadEnd_ = 0;
  // A container carries its version triple in its header; the new firmware
  // keeps it in the settings page, where the next qualification reads it.
  if (length >= kContainerTripleOffset + kTripleSize) {
    std::uint8_t header[kContainerTripleOffset + kTripleSize];
    flash_.Read(offset, header, sizeof header);
    if (std::memcmp(header, kContainerTag, sizeof kContainerTag) == 0)
      std::memcpy(&settingsPage_[kPageTripleOffset], header + kContainerTripleOffset, kTripleSize);
  }
  loaderState_ = false;
  revision_ = config_.revisionAfterUpdate;
  unitAttentionLeft_ = config_.restart.unitAttention;
  notReadyLeft_ = config_.restart.notReady;
}

}  // namespace aspisim
