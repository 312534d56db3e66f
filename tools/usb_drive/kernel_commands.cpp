#include "kernel_commands.h"

#include <algorithm>
#include <cstring>

namespace usbdrive {

namespace {

using aspifront::FixedSense;
using aspifront::Outcome;
using aspifront::Request;

constexpr std::uint8_t kInquiry = 0x12;
constexpr std::uint8_t kTestUnitReady = 0x00;
constexpr std::uint8_t kStartStopUnit = 0x1B;
constexpr std::uint8_t kPreventAllow = 0x1E;
constexpr std::uint8_t kMaker = 0xF3;
constexpr std::uint8_t kModeSense10 = 0x5A;
constexpr std::uint8_t kGetConfiguration = 0x46;
constexpr std::uint8_t kGetEventStatus = 0x4A;
constexpr std::uint8_t kCapabilitiesPage = 0x2A;

// Commands that need a disc: a drive without one answers "medium not present".
constexpr std::uint8_t kNeedDisc[] = {
    0x25,  // READ CAPACITY
    0x43,  // READ TOC/PMA/ATIP
    0x51,  // READ DISC INFORMATION
    0x52,  // READ TRACK INFORMATION
    0x28,  // READ(10)
    0xA8,  // READ(12)
    0xBE,  // READ CD
    0x42,  // READ SUB-CHANNEL
    0x44,  // READ HEADER
    0xAD,  // READ DISC STRUCTURE
};

const auto kMediumNotPresent = FixedSense(0x02, 0x3A, 0x00);
const auto kInvalidCommand = FixedSense(0x05, 0x20, 0x00);
const auto kInvalidField = FixedSense(0x05, 0x24, 0x00);

std::uint32_t Big16(const std::uint8_t* bytes) { return (std::uint32_t{bytes[0]} << 8) | bytes[1]; }

Outcome Deliver(const Request& request, const std::uint8_t* data, std::size_t size, std::size_t allocation) {
  const std::size_t count = std::min({size, allocation, std::size_t{request.bufLen}});
  if (count != 0 && request.buffer != nullptr) std::memcpy(request.buffer, data, count);
  return Outcome::Good(static_cast<std::uint32_t>(count));
}

// MODE SENSE(10) of the CD/DVD capabilities and mechanical status page: the
// kernel's CD-ROM driver reads what the drive can read and write from it.
Outcome CapabilitiesPage(const Request& request) {
  std::uint8_t data[8 + 22] = {};
  data[1] = sizeof data - 2;  // mode data length
  std::uint8_t* page = data + 8;
  page[0] = kCapabilitiesPage;
  page[1] = 20;
  page[2] = 0x1B;  // reads CD-R, CD-RW, DVD-ROM, DVD-R
  page[3] = 0x13;  // writes CD-R, CD-RW, DVD-R
  page[6] = 0x29;  // tray, eject, lock
  return Deliver(request, data, sizeof data, Big16(&request.cdb[7]));
}

// GET CONFIGURATION: the feature header alone, current profile 0 (no disc),
// whichever features were asked for.
Outcome Configuration(const Request& request) {
  const std::uint8_t header[8] = {0, 0, 0, 4, 0, 0, 0, 0};
  return Deliver(request, header, sizeof header, Big16(&request.cdb[7]));
}

// GET EVENT STATUS NOTIFICATION, polled: a media event class with no change
// and no disc; the asynchronous form is not offered.
Outcome EventStatus(const Request& request) {
  if ((request.cdb[1] & 0x01) == 0) return Outcome::CheckCondition(kInvalidField);
  const std::uint8_t events[8] = {0, 6, 0x04, 0x10, 0, 0, 0, 0};
  return Deliver(request, events, sizeof events, Big16(&request.cdb[7]));
}

}  // namespace

bool IsProgramCommand(const std::uint8_t* cdb, std::uint8_t cdbLength) {
  if (cdbLength != 12) return false;
  switch (cdb[0]) {
    case kInquiry:
    case kTestUnitReady:
    case kStartStopUnit:
    case kPreventAllow:
    case kMaker:
      return true;
    default:
      return false;
  }
}

Outcome AnswerKernelCommand(const Request& request, const std::array<std::uint8_t, 36>& inquiry) {
  const std::uint8_t operation = request.cdb[0];
  if (std::find(std::begin(kNeedDisc), std::end(kNeedDisc), operation) != std::end(kNeedDisc))
    return Outcome::CheckCondition(kMediumNotPresent);
  switch (operation) {
    case kInquiry:
      // No vital product data pages, as the drive model keeps none.
      if ((request.cdb[1] & 0x01) != 0) return Outcome::CheckCondition(kInvalidField);
      return Deliver(request, inquiry.data(), inquiry.size(), Big16(&request.cdb[3]));
    case kTestUnitReady:
      return Outcome::CheckCondition(kMediumNotPresent);
    case kStartStopUnit:
    case kPreventAllow:
      // Door locks and spin-downs of the kernel's: nothing to do without a disc.
      return Outcome::Good();
    case kModeSense10:
      if ((request.cdb[2] & 0x3F) != kCapabilitiesPage) return Outcome::CheckCondition(kInvalidField);
      return CapabilitiesPage(request);
    case kGetConfiguration:
      return Configuration(request);
    case kGetEventStatus:
      return EventStatus(request);
    default:
      return Outcome::CheckCondition(kInvalidCommand);
  }
}

}  // namespace usbdrive
