// The records a simulated drive returns, and its settings page 7. A data-in
// command transfers no more than the record, the allocation length its
// command block names (where it names one) and SRB_BufLen; bytes of the
// caller's buffer beyond that stay as they were.
#include <algorithm>
#include <cstring>

#include "aspi/sim/drive.h"

namespace aspisim {

namespace {

constexpr std::uint8_t kBootMarker[4] = {'S', 'A', 'F', 'E'};

std::uint32_t Big16(const std::uint8_t* bytes) { return (std::uint32_t{bytes[0]} << 8) | bytes[1]; }

Outcome DeliverRecord(const Request& request, const std::uint8_t* record, std::size_t size,
                      std::size_t allocationLength) {
  const std::size_t count = std::min({size, allocationLength, std::size_t{request.bufLen}});
  if (count != 0) std::memcpy(request.buffer, record, count);
  return Outcome::Good(static_cast<std::uint32_t>(count));
}

}  // namespace

std::array<std::uint8_t, kInquiryDataSize> SimulatedDrive::InquiryData() const {
  std::array<std::uint8_t, kInquiryDataSize> data{};
  data[0] = config_.type & 0x1F;
  data[1] = 0x80;  // removable medium
  data[2] = 0x00;
  data[3] = 0x02;  // response data format 2
  data[4] = kInquiryDataSize - 5;
  std::memcpy(&data[8], config_.vendor.data(), config_.vendor.size());
  std::memcpy(&data[16], config_.product.data(), config_.product.size());
  // The loader announces itself with its boot marker at bytes 20..23.
  if (loaderState_) std::memcpy(&data[20], kBootMarker, sizeof kBootMarker);
  std::memcpy(&data[32], revision_.data(), revision_.size());
  return data;
}

Outcome SimulatedDrive::Inquiry(const Request& request) {
  // Vital product data pages are not kept.
  if ((request.cdb[1] & 0x01) != 0) return Outcome::CheckCondition(sense::kInvalidField);
  const auto data = InquiryData();
  return DeliverRecord(request, data.data(), data.size(), request.cdb[4]);
}

Outcome SimulatedDrive::ReadFlashSize(const Request& request) {
  const std::uint32_t size = config_.flashSize;
  const std::uint8_t record[kFlashSizeRecordSize] = {
      static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
      static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
  return DeliverRecord(request, record, sizeof record, sizeof record);
}

Outcome SimulatedDrive::ReadIdentification(const Request& request) {
  std::uint8_t record[kIdentificationSize] = {};
  record[0] = config_.family;
  return DeliverRecord(request, record, sizeof record, sizeof record);
}

Outcome SimulatedDrive::ReadDriveInfo(const Request& request) {
  std::uint8_t record[kDriveInfoSize] = {};
  std::memcpy(&record[18], config_.model.data(), config_.model.size());
  record[39] = static_cast<std::uint8_t>(config_.versionBlockOffset >> 16);
  record[40] = static_cast<std::uint8_t>(config_.versionBlockOffset >> 8);
  record[41] = static_cast<std::uint8_t>(config_.versionBlockOffset);
  record[46] = static_cast<std::uint8_t>(config_.settingsPageLength >> 8);
  record[47] = static_cast<std::uint8_t>(config_.settingsPageLength);
  // Byte 8 of the command block is the allocation length.
  return DeliverRecord(request, record, sizeof record, request.cdb[8]);
}

Outcome SimulatedDrive::ReadSettingsPage(const Request& request) {
  if (Big16(&request.cdb[5]) != kSettingsPageNumber) return Outcome::CheckCondition(sense::kInvalidField);
  return DeliverRecord(request, settingsPage_.data(), settingsPage_.size(), Big16(&request.cdb[7]));
}

// A write names its length in the command block; the drive takes exactly that
// many bytes, so a request carrying a different amount is refused whole. A
// short answer takes only the first bytes: the rest of the page stays.
Outcome SimulatedDrive::WriteSettingsPage(const Request& request, std::uint32_t takeAtMost) {
  const std::uint32_t length = Big16(&request.cdb[7]);
  if (Big16(&request.cdb[5]) != kSettingsPageNumber || length > settingsPage_.size() || length != request.bufLen)
    return Outcome::CheckCondition(sense::kInvalidField);
  const std::uint32_t taken = std::min(length, takeAtMost);
  if (taken != 0) std::memcpy(settingsPage_.data(), request.buffer, taken);
  ++settingsPageWrites_;
  return Outcome::Accepted(taken);
}

}  // namespace aspisim
