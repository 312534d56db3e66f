// Whether the data of the last command hold the bytes a check reads.
//
// ExecuteRequest counts an answer with fewer bytes than asked as a failure:
// the rest of the buffer is not the drive's. But what did come is the
// drive's, and a check that can refuse a drive or ask the user must not be
// switched off by a short answer. So a check asks here how far it may read:
// covered, it is judged on the bytes that came; not covered, it cannot be
// judged and the drive must not be written; a failure by status is a
// failure, which each caller treats as it always has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace burnkit {

enum class AnswerCoverage {
  Covered,     // GOOD, and the first bytesNeeded bytes came
  NotCovered,  // GOOD, but the answer ended before them
  Failed,      // the command failed by its status, or never completed
};

// Of the last command, whose data came into TransferBuffer from byte 0.
AnswerCoverage CoverageOf(std::size_t bytesNeeded);

// How many bytes of its data the last command gave: 0 unless it ended GOOD.
std::uint32_t BytesGiven();

}  // namespace burnkit
