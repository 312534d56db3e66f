// What a FunctionFS function writes to its ep0 file before the kernel makes
// its endpoints: the descriptors (one mass-storage interface with a bulk-in
// and a bulk-out endpoint, for full and high speed, in the same endpoint
// order, so that the endpoint files ep1 and ep2 are the same endpoints at
// either speed) and the interface's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace usbdrive {

// USB mass storage, SCSI transparent command set, Bulk-Only Transport.
inline constexpr std::uint8_t kMassStorageClass = 0x08;
inline constexpr std::uint8_t kScsiTransparentSubclass = 0x06;
inline constexpr std::uint8_t kBulkOnlyProtocol = 0x50;
inline constexpr std::uint16_t kFullSpeedPacket = 64;
inline constexpr std::uint16_t kHighSpeedPacket = 512;
// The endpoint files in descriptor order.
inline constexpr char kBulkInFile[] = "ep1";
inline constexpr char kBulkOutFile[] = "ep2";

std::vector<std::uint8_t> FunctionDescriptors();
std::vector<std::uint8_t> FunctionStrings(const std::string& interfaceName);

}  // namespace usbdrive
