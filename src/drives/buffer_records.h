// The identity records as they stand in the transfer buffer right after their
// command. The buffer is never cleared, so after a failed command these views
// show what an earlier command left there; callers decide whether to look.
#pragma once

#include <span>

#include "records/records.h"
#include "scsi/request.h"

namespace burnkit {

inline InquiryData InquiryDataInBuffer() {
  return std::span<const std::uint8_t>(TransferBuffer).first<kInquiryDataSize>();
}
inline FlashSizeRecord FlashSizeRecordInBuffer() {
  return std::span<const std::uint8_t>(TransferBuffer).first<kFlashSizeRecordSize>();
}
inline IdentificationRecord IdentificationRecordInBuffer() {
  return std::span<const std::uint8_t>(TransferBuffer).first<kIdentificationRecordSize>();
}
inline DriveInfoRecord DriveInfoRecordInBuffer() {
  return std::span<const std::uint8_t>(TransferBuffer).first<kDriveInfoRecordSize>();
}
inline SettingsPage SettingsPageInBuffer() { return std::span<std::uint8_t>(TransferBuffer).first<kSettingsPageSize>(); }

}  // namespace burnkit
