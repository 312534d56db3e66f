// Family E: the raw chunks, then programming.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"

namespace burnkit {

SequenceOutcome FamilyESequence(SequenceContext& context) {
  context.Host.SetProgressRange(0, kDownloadBarMax);
  const std::uint32_t length = context.Parameters.Length;
  // The bar ignores k and stays at one position for every chunk.
  const auto position = [](std::uint32_t) { return kChunksSentPosition; };
  if (auto failure = RawChunkLoop(context, length, kError911, position, false)) return failure;
  // Programs from start over length − start; a failed finish returns before the bar reaches its
  // programmed position.
  if (auto failure = NormalFinish(context, length)) return failure;
  context.Host.SetProgress(kProgrammedPosition);
  return std::nullopt;
}

}  // namespace burnkit
