#include "delivered_container.h"

#include <algorithm>

#include "image/image_layout.h"

namespace burnkit::imagebuilder {
namespace {

// splitmix64: small, fast and well mixed; any fixed seed gives the same bytes.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t kPayloadSeed = 0x4275726E6B697400ull;  // "Burnkit\0"

}  // namespace

std::vector<std::uint8_t> DeliveredContainer() {
  std::vector<std::uint8_t> container(kContainerHeaderSize + kDeliveredPayloadLength);
  std::copy(kContainerTag.begin(), kContainerTag.end(), container.begin());
  const std::uint8_t rest[] = {
      0x4C, 0xB3, 0x04, 0xFB, 0x00, 0xFF,  // the image's version triple
      0x00, 0x20, 0x00, 0x00,              // carried for the drive's loader
      0x6B, 0x65,                          // carried for the drive's loader
      static_cast<std::uint8_t>(kDeliveredPayloadLength >> 24), static_cast<std::uint8_t>(kDeliveredPayloadLength >> 16),
      static_cast<std::uint8_t>(kDeliveredPayloadLength >> 8), static_cast<std::uint8_t>(kDeliveredPayloadLength),
      0x56, 0x66,  // carried for the drive's loader
  };
  static_assert(kContainerTagSize + sizeof rest == kContainerHeaderSize);
  std::copy(std::begin(rest), std::end(rest), container.begin() + kContainerTagSize);

  SplitMix64 generator(kPayloadSeed);
  for (std::size_t i = kContainerHeaderSize; i < container.size(); i += 8) {
    const std::uint64_t word = generator.Next();
    for (std::size_t b = 0; b < 8 && i + b < container.size(); ++b) {
      container[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
  }
  return container;
}

std::vector<std::uint8_t> DeliveredRawImage() { return {0x20}; }

}  // namespace burnkit::imagebuilder
