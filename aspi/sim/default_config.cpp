// The built-in default set: one drive that the program's built-in image
// ("DK73", a container with the triple 4C B3 04 FB 00 FF) updates end to end
// on the normal path, with no question but the administrator prompt and the
// completion question.
#include <cstring>
#include <string_view>

#include "aspi/sim/config.h"
#include "aspi/sim/simulator.h"

namespace aspisim {

namespace {

template <std::size_t N>
std::array<std::uint8_t, N> Padded(std::string_view text, std::uint8_t pad) {
  std::array<std::uint8_t, N> field;
  field.fill(pad);
  std::memcpy(field.data(), text.data(), text.size() < N ? text.size() : N);
  return field;
}

}  // namespace

DeviceConfig DefaultDevice() {
  DeviceConfig device;
  device.vendor = Padded<8>("ZOV", ' ');
  // Bytes 20..23 of the INQUIRY data are product bytes 4..7: "RW V", not the
  // loader's boot marker.
  device.product = Padded<16>("DVD-RW VNL-207", ' ');
  // Same second letter as the image and a lower number: no version question.
  device.revision = Padded<4>("DK70", ' ');
  device.revisionAfterUpdate = Padded<4>("DK73", ' ');
  device.family = 'D';
  // A family D model: the sequence that sends the container.
  device.model = Padded<7>("VNL-207", 0);
  device.versionBlockOffset = 0;
  device.settingsPageLength = kSettingsPageSize;
  device.settingsPage.fill(0);
  // Not one of the refused codes N n J j X x - P p.
  device.settingsPage[7] = 'A';
  // Valid and equal to the image's triple: qualifies without a write-back.
  constexpr std::uint8_t kTriple[6] = {0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF};
  std::memcpy(&device.settingsPage[122], kTriple, sizeof kTriple);
  device.disc = Disc::Absent;
  return device;
}

AdapterConfig DefaultAdapter() {
  AdapterConfig adapter;
  adapter.identifier = Padded<16>("BURNKIT SIM HA", ' ');
  return adapter;
}

std::string_view DefaultConfiguration() {
  // Every value spelled out, the same as the defaults above, so that this text
  // doubles as a complete example.
  return R"({
  "adapters": [
    {
      "max_targets": 8,
      "scsi_id": 7,
      "identifier": "BURNKIT SIM HA",
      "devices": [
        {
          "target": 0,
          "lun": 0,
          "type": 5,
          "vendor": "ZOV",
          "product": "DVD-RW VNL-207",
          "revision": "DK70",
          "revision_after_update": "DK73",
          "loader_state": false,
          "loader_answers_identity": false,
          "family": "D",
          "model": "VNL-207",
          "version_block_offset": 0,
          "settings_page_length": 128,
          "settings_page": { "byte7": "A", "triple": [76, 179, 4, 251, 0, 255] },
          "flash_size": 2097152,
          "flash_fill": 255,
          "restart": { "unit_attention": 1, "not_ready": 0 },
          "disc": "absent",
          "completion_delay_us": 0,
          "faults": []
        }
      ]
    }
  ]
})";
}

}  // namespace aspisim
