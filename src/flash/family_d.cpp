// Family D: the only sequence that can send the container, and the one every
// drive in its loader takes. On the normal path the drive first stops its
// disc and keeps it in.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "image/image_layout.h"
#include "scsi/commands.h"
#include "scsi/drive_answer.h"
#include "scsi/request_time_limit.h"

namespace burnkit {
namespace {

// Stops the disc. Done when the drive stops or says it has no disc. Any
// other answer, and silence, gets a tick before the next try, so that the
// bound is time the drive was given, not a number of tries a drive that
// answers at once would use up in milliseconds. When the time runs out the
// message says whether the drive kept its disc spinning or did not answer
// at all; a drive that has answered nothing for a while, or a manager the
// program gave up on, ends the loop sooner with the second.
SequenceOutcome StopDisc(SequenceContext& context) {
  int ticks = 0;
  int silentTicks = 0;
  for (;;) {
    if (StartStopUnit(0, 0)) return std::nullopt;
    const DriveAnswer answer = LastDriveAnswer();
    if (answer.Answered) {
      if (answer.ReportsNoMedium()) return std::nullopt;
      silentTicks = 0;
    } else if (ManagerAbandoned() || silentTicks >= kStopLoopSilenceTicks) {
      // Nothing more can reach a manager given up on; waiting changes nothing.
      return StepFailure{kDriveDoesNotAnswer, RunExit::AbortRun};
    }
    if (ticks >= kStopLoopTicks)
      return StepFailure{answer.Answered ? kDriveDoesNotStop : kDriveDoesNotAnswer, RunExit::AbortRun};
    context.Host.WaitTicks(1);
    ++ticks;
    if (!answer.Answered) ++silentTicks;
  }
}

// The container from the container region: whole chunks while more than a
// chunk is left, then the rest, an odd length made even.
SequenceOutcome SendContainer(SequenceContext& context) {
  DownloadParametersType& p = context.Parameters;
  if (p.Length % 2 != 0) p.Length += 1;
  std::uint32_t k = 0;
  while (p.Length > 0) {
    const std::uint32_t offset = p.StartOffset + k * p.ChunkSize;
    if (p.Length > p.ChunkSize) {
      if (auto failure = SendChunk(context.Image.ContainerRegion, offset, p.ChunkSize, kError911)) return failure;
      ++k;
      p.Length -= p.ChunkSize;
    } else {
      if (auto failure = SendChunk(context.Image.ContainerRegion, offset, p.Length, kError911)) return failure;
      p.Length = 0;
    }
    context.Host.SetProgress(static_cast<int>(k));
  }
  // Back to the container's whole length, on both paths: the finish names it,
  // and the next target of the run counts down from it again.
  p.Length = PayloadLength(context.Image) + static_cast<std::uint32_t>(kContainerHeaderSize);
  return std::nullopt;
}

}  // namespace

SequenceOutcome FamilyDSequence(SequenceContext& context) {
  if (!context.BootModeDrive) {
    PreventMediumRemoval();  // nothing later allows removal again
    if (auto failure = StopDisc(context)) return failure;
  }
  context.Host.SetProgressRange(0, kDownloadBarMax);
  if (context.ImageMode == kContainerImageMode) {
    if (auto failure = SendContainer(context)) return failure;
  } else {
    const auto position = [](std::uint32_t k) { return static_cast<int>(5 * k); };
    if (auto failure = RawChunkLoop(context, context.Parameters.Length, kError911, position, false)) return failure;
  }
  if (auto failure = NormalFinish(context, context.Parameters.Length)) return failure;
  context.Host.SetProgress(kProgrammedPosition);
  return std::nullopt;
}

}  // namespace burnkit
