// A capture turned into a configuration of the drive simulator (the format of
// docs/simulator.md), so that a developer runs the program on drives that
// answer as the captured ones did: the same drives at the same adapters and
// targets, the same records and settings page, every refusal as a fault with
// the status and sense that came. What the capture cannot know gets the
// simulator's defaults and says so; what the format cannot hold is said in a
// comment where it belongs. Nothing is corrected.
#pragma once

#include <cstdint>
#include <string>

#include "capture/captured_drives.h"

namespace burnkit::capture {

struct WriteOptions {
  // Bytes of the records that the program never reads (identification bytes
  // 1..83, the drive information bytes other than the model, offset and
  // length, a settings page beyond 128 bytes) are where a drive would keep
  // its serial number. They are written into comments only when asked for.
  bool keepSerialNumbers = false;
};

struct SimConfig {
  std::string text;  // the configuration, JSON
  // Answers the format could not hold exactly (each has its comment).
  std::uint32_t notHeld = 0;
  // Answers the bytes of which were left out for the person's privacy.
  std::uint32_t leftOut = 0;
};

SimConfig WriteSimConfig(const CapturedInstallation& seen, const WriteOptions& options = {});

}  // namespace burnkit::capture
