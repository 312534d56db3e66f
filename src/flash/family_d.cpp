// Family D: the only sequence that can send the container, and the one every
// drive in its loader takes. On the normal path the drive first stops its
// disc and keeps it in.
#include "flash/download_sequence.h"
#include "flash/run_messages.h"
#include "image/image_layout.h"
#include "scsi/commands.h"
#include "scsi/request.h"
#include "scsi/request_time_limit.h"

namespace burnkit {
namespace {

// A drive that neither stops nor says why is given this many tries (a
// minute or so while it reports becoming ready) before the run gives up on it.
constexpr int kStopTries = 60;

// A failure no answer of the drive's came back with: the host adapter lost
// the command, or the program gave up on the manager.
bool DriveDidNotAnswer() {
  if (ManagerAbandoned()) return true;
  const std::uint8_t status = LastRequestStatus();
  if (status == SS_ABORTED || status == SS_INVALID_HA || status == SS_NO_DEVICE) return true;
  return CommandRequest.SRB_HaStat != HASTAT_OK;
}

// Stops the disc. Done when the drive stops or has no disc; a drive becoming
// ready gets a tick per try, any other answer is asked again at once. When
// the tries run out, the message says whether the drive kept its disc
// spinning or did not answer at all.
SequenceOutcome StopDisc(SequenceContext& context) {
  bool answered = true;
  for (int attempt = 0; attempt < kStopTries; ++attempt) {
    if (StartStopUnit(0, 0)) return std::nullopt;
    answered = !DriveDidNotAnswer();
    if (!answered) continue;
    const std::uint8_t key = SenseData[2] & 0x0F;
    const std::uint8_t code = SenseData[12];
    const std::uint8_t qualifier = SenseData[13];
    if (key == 0x02 && code == 0x3A && qualifier == 0x00) return std::nullopt;  // medium not present
    if (key == 0x02 && code == 0x04 && qualifier == 0x01) context.Host.WaitTicks(1);  // becoming ready
  }
  return StepFailure{answered ? kDriveDoesNotStop : kDriveDoesNotAnswer, RunExit::AbortRun};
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
