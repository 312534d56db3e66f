// Family F: always the first 0x1a0000 bytes of the raw image, whatever the
// descriptor says, then programming; option 'Y' programs from 0.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "image/image_layout.h"

namespace burnkit {

SequenceOutcome FamilyFSequence(SequenceContext& context) {
  context.Host.SetProgressRange(0, kDownloadBarMax);
  // The fixed length stays for the rest of the run.
  context.Parameters.Length = kFamilyFLength;
  const auto position = [](std::uint32_t) { return kChunksSentPosition; };
  if (auto failure = RawChunkLoop(context, kFamilyFLength, kError911, position, false)) return failure;
  auto failure = context.FinishOption == 'Y' ? FinishFromZero(kFamilyFLength) : NormalFinish(context, kFamilyFLength);
  if (failure) return failure;
  context.Host.SetProgress(kProgrammedPosition);
  return std::nullopt;
}

}  // namespace burnkit
