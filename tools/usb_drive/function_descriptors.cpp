/*
 * Builds the two blocks FunctionFS expects on ep0: a v2 descriptor block with one interface and
 * two bulk endpoints, given once for full speed and once for high speed, and a strings block with
 * one US English string naming the interface. Packed structs fix the layout without padding, Bytes
 * copies each one out whole, and every multi-byte field is stored little-endian.
 */
#include "function_descriptors.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <cstring>
#include <endian.h>

namespace usbdrive {

namespace {

// Packed, the 9-byte interface descriptor and two 7-byte endpoint descriptors follow each other
// with no padding, 23 bytes in all.
struct __attribute__((packed)) SpeedDescriptors {
  usb_interface_descriptor interface;
  usb_endpoint_descriptor_no_audio bulkIn;
  usb_endpoint_descriptor_no_audio bulkOut;
};

struct __attribute__((packed)) Descriptors {
  usb_functionfs_descs_head_v2 header;
  // One count per speed flag set in the header, in flag order, each giving the number of
  // descriptors in its speed block.
  __le32 fullSpeedCount;
  __le32 highSpeedCount;
  SpeedDescriptors fullSpeed;
  SpeedDescriptors highSpeed;
};

SpeedDescriptors ForSpeed(std::uint16_t packetSize) {
  SpeedDescriptors speed{};
  speed.interface.bLength = sizeof speed.interface;
  speed.interface.bDescriptorType = USB_DT_INTERFACE;
  speed.interface.bInterfaceNumber = 0;
  speed.interface.bNumEndpoints = 2;
  speed.interface.bInterfaceClass = kMassStorageClass;
  speed.interface.bInterfaceSubClass = kScsiTransparentSubclass;
  speed.interface.bInterfaceProtocol = kBulkOnlyProtocol;
  // String index 1 is the one string that FunctionStrings supplies.
  speed.interface.iInterface = 1;
  speed.bulkIn.bLength = sizeof speed.bulkIn;
  speed.bulkIn.bDescriptorType = USB_DT_ENDPOINT;
  speed.bulkIn.bEndpointAddress = 1 | USB_DIR_IN;
  speed.bulkIn.bmAttributes = USB_ENDPOINT_XFER_BULK;
  speed.bulkIn.wMaxPacketSize = htole16(packetSize);
  // The out endpoint is a copy of the in endpoint with only the address changed, so both share
  // attributes and packet size.
  speed.bulkOut = speed.bulkIn;
  speed.bulkOut.bEndpointAddress = 2 | USB_DIR_OUT;
  return speed;
}

template <class T>
std::vector<std::uint8_t> Bytes(const T& value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> FunctionDescriptors() {
  Descriptors descriptors{};
  descriptors.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
  // The length covers the whole block: the header, both counts and both speed blocks.
  descriptors.header.length = htole32(sizeof descriptors);
  descriptors.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
  // Interface and two endpoints at each speed.
  descriptors.fullSpeedCount = htole32(3);
  descriptors.highSpeedCount = htole32(3);
  descriptors.fullSpeed = ForSpeed(kFullSpeedPacket);
  descriptors.highSpeed = ForSpeed(kHighSpeedPacket);
  return Bytes(descriptors);
}

std::vector<std::uint8_t> FunctionStrings(const std::string& interfaceName) {
  usb_functionfs_strings_head head{};
  const std::uint16_t language = htole16(0x0409);  // English (United States)
  // The head is four 32-bit fields (16 bytes), followed by 2 bytes of language code, the name and
  // its NUL; a one-character name gives 20.
  const std::size_t length = sizeof head + sizeof language + interfaceName.size() + 1;
  head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
  head.length = htole32(static_cast<std::uint32_t>(length));
  head.str_count = htole32(1);
  head.lang_count = htole32(1);
  std::vector<std::uint8_t> bytes = Bytes(head);
  bytes.push_back(static_cast<std::uint8_t>(language));
  bytes.push_back(static_cast<std::uint8_t>(language >> 8));
  bytes.insert(bytes.end(), interfaceName.begin(), interfaceName.end());
  bytes.push_back(0);
  return bytes;
}

}  // namespace usbdrive
