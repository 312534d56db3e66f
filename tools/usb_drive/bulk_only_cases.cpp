#include "bulk_only_cases.h"

#include <algorithm>

namespace usbdrive {

namespace {

Direction Effective(DataExpectation expectation) {
  return expectation.length == 0 ? Direction::None : expectation.direction;
}

}  // namespace

DataPhase PlanDataPhase(DataExpectation host, DataExpectation device) {
  const Direction h = Effective(host);
  const Direction d = Effective(device);
  const std::uint32_t expected = h == Direction::None ? 0 : host.length;
  const std::uint32_t means = d == Direction::None ? 0 : device.length;
  DataPhase phase;
  switch (h) {
    case Direction::None:
      // Cases 1-3: nothing moves; a device that meant to move data answers
      // Phase Error, and one that needed data cannot act.
      phase.bulkOnlyCase = d == Direction::None ? 1 : d == Direction::In ? 2 : 3;
      phase.phaseError = d != Direction::None;
      phase.carriedOut = d != Direction::Out;
      break;
    case Direction::In:
      if (d == Direction::Out) {
        // Case 8: the device wanted data and is asked for some; nothing
        // moves (a stall ends the host's transfer).
        phase.bulkOnlyCase = 8;
        phase.phaseError = true;
        phase.carriedOut = false;
        phase.residue = expected;
      } else {
        // Cases 4-7: the device sends what it means to, never more than the
        // host takes. Less is a residue; more is a Phase Error, after the
        // bytes the host asked for.
        phase.sends = std::min(means, expected);
        phase.bulkOnlyCase = d == Direction::None ? 4 : means < expected ? 5 : means == expected ? 6 : 7;
        phase.phaseError = means > expected;
        phase.residue = expected - phase.sends;
      }
      break;
    case Direction::Out:
      if (d == Direction::In) {
        // Case 10: the device meant to send and is sent data instead.
        phase.bulkOnlyCase = 10;
        phase.phaseError = true;
        phase.residue = expected;
      } else if (means > expected) {
        // Case 13: the device needs more than the host sends.
        phase.bulkOnlyCase = 13;
        phase.phaseError = true;
        phase.carriedOut = false;
        phase.residue = expected;
      } else {
        // Cases 9, 11 and 12: the device uses what it meant to take and the
        // rest is the residue.
        phase.uses = means;
        phase.bulkOnlyCase = d == Direction::None ? 9 : means < expected ? 11 : 12;
        phase.residue = expected - means;
      }
      break;
  }
  return phase;
}

}  // namespace usbdrive
