// Every other model: the drive's first bytes read and written back as they
// are, then the raw chunks one tick apart, then programming.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "scsi/commands.h"

namespace burnkit {

SequenceOutcome DefaultFamilySequence(SequenceContext& context) {
  const std::uint32_t start = context.Parameters.StartOffset;
  // The bytes below the start stay the drive's own: read, then written back
  // unchanged from the same buffer.
  if (!ReadMemory(0, start)) return StepFailure{kError896, RunExit::AbortRun};
  if (!WriteMemory(0, start)) return StepFailure{kError911, RunExit::AbortRun};
  context.Host.SetProgressRange(0, kDownloadBarMax);
  const std::uint32_t length = context.Parameters.Length;
  const auto position = [](std::uint32_t k) { return static_cast<int>(5 * k); };
  if (auto failure = RawChunkLoop(context, length, kError911, position, true)) return failure;
  if (auto failure = NormalFinish(context, length)) return failure;
  context.Host.SetProgress(kProgrammedPosition);
  return std::nullopt;
}

}  // namespace burnkit
