// Family C: the raw chunks, then programming; option 'Y' programs from 0.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"

namespace burnkit {

SequenceOutcome FamilyCSequence(SequenceContext& context) {
  context.Host.SetProgressRange(0, kDownloadBarMax);
  const std::uint32_t length = context.Parameters.Length;
  // The bar ignores k and holds one position while the chunks go out.
  const auto position = [](std::uint32_t) { return kChunksSentPosition; };
  if (auto failure = RawChunkLoop(context, length, kError911, position, false)) return failure;
  // 'Y' programs from 0 over the whole length; otherwise from start, so start 0x100 and length
  // 0x1000 program 0xF00 bytes.
  auto failure = context.FinishOption == 'Y' ? FinishFromZero(length) : NormalFinish(context, length);
  if (failure) return failure;
  context.Host.SetProgress(kProgrammedPosition);
  return std::nullopt;
}

}  // namespace burnkit
