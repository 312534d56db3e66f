/*
 * Both answers read the last request's status first, so a transfer length left by a failed command
 * never counts as bytes given.
 */
#include "scsi/answer_coverage.h"

#include "common/aspi.h"
#include "scsi/request.h"

namespace burnkit {

std::uint32_t BytesGiven() { return LastRequestStatus() == SS_COMP ? LastTransferLength() : 0; }

AnswerCoverage CoverageOf(std::size_t bytesNeeded) {
  if (LastRequestStatus() != SS_COMP) return AnswerCoverage::Failed;
  return BytesGiven() >= bytesNeeded ? AnswerCoverage::Covered : AnswerCoverage::NotCovered;
}

}  // namespace burnkit
