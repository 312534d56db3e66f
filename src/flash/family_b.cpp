// Family B: the raw chunks, then the drive finishes the download on its own.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "scsi/commands.h"

namespace burnkit {

SequenceOutcome FamilyBSequence(SequenceContext& context) {
  context.Host.SetProgressRange(0, kDownloadBarMax);
  const auto position = [](std::uint32_t k) { return static_cast<int>(k / 15); };
  if (auto failure = RawChunkLoop(context, context.Parameters.Length, kError241, position, false)) return failure;
  if (!FinishDownload()) return FinishFailure(kFlashFail);
  context.Host.SetProgress(kDownloadFinishedPosition);
  return std::nullopt;
}

}  // namespace burnkit
