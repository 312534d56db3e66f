// Family A: the raw chunks, a pause of five ticks, then the drive finishes the
// download on its own.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "scsi/commands.h"

namespace burnkit {

SequenceOutcome FamilyASequence(SequenceContext& context) {
  context.Host.SetProgressRange(0, kDownloadBarMax);
  const auto position = [](std::uint32_t k) { return static_cast<int>(k / 30); };
  if (auto failure = RawChunkLoop(context, context.Parameters.Length, kError911, position, false)) return failure;
  context.Host.WaitTicks(kBeforeFinishTicks);
  if (!FinishDownload()) return FinishFailure(kFlashFail);
  return std::nullopt;  // the bar stays where the chunks left it
}

}  // namespace burnkit
