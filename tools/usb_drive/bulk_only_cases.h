// Where the host's and the device's expectations of a command's data phase
// meet. The host says in its Command Block Wrapper whether it expects no data
// (Hn), to receive (Hi) or to send (Ho), and how much; the command itself
// decides what the device means to do (Dn, Di, Do). The Bulk-Only Transport
// (USB Mass Storage Class, Bulk-Only Transport 1.0, section 6.7 "The Thirteen
// Cases" and its table of them) names every way the two can meet and what the
// device does in each: where they agree, or where the host merely expects
// more than the device moves, the command's own status goes out with the
// residue of what did not move or was not used; where they disagree, the
// device answers Phase Error and the host resets it. A real device behaves
// so, and the kernel's storage driver is tested only as far as ours does.
// No I/O here.
#pragma once

#include <cstdint>

#include "bulk_only.h"

namespace usbdrive {

struct DataExpectation {
  Direction direction = Direction::None;
  // A direction with no bytes is no data phase (Hn, Dn).
  std::uint32_t length = 0;
};

struct DataPhase {
  int bulkOnlyCase = 0;  // 1..13
  // Bytes the device sends in a data-in phase.
  std::uint32_t sends = 0;
  // Bytes of a data-out that the command is carried out on. The host's data
  // is taken off the bus whole in any case; the rest is not used.
  std::uint32_t uses = 0;
  // Whether the command can be carried out at all: not where the device
  // would need data the host does not send (cases 3, 8 and 13). A drive must
  // never act on part of what it was meant to get.
  bool carriedOut = true;
  // Phase Error instead of the command's own status (cases 2, 3, 7, 8, 10
  // and 13); the host ignores the residue then and resets the device.
  bool phaseError = false;
  // What the host expected and did not move or was not used.
  std::uint32_t residue = 0;
};

DataPhase PlanDataPhase(DataExpectation host, DataExpectation device);

}  // namespace usbdrive
