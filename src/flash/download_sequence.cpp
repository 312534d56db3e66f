#include "flash/download_sequence.h"

#include <array>

#include "flash/run_messages.h"
#include "image/image_layout.h"
#include "image/image_limits.h"
#include "scsi/commands.h"
#include "scsi/drive_answer.h"
#include "scsi/request.h"

namespace burnkit {
namespace {

constexpr std::array<Sequence, 7> kSequences = {
    &FamilyASequence, &FamilyBSequence, &FamilyCSequence,      &FamilyDSequence,
    &FamilyESequence, &FamilyFSequence, &DefaultFamilySequence,
};

// A problem names the parameters after its words.
std::string Numbers(std::uint32_t start, std::uint32_t length, std::uint32_t chunk) {
  return " " + DownloadParametersText(start, length, chunk);
}

// The raw loop of length sends whole chunks from start out of the raw region.
std::string RawLoopProblem(std::uint32_t start, std::uint32_t length, std::uint32_t chunk, const ImageData& image) {
  if (length % chunk != 0) return "the length is not a whole number of chunks" + Numbers(start, length, chunk);
  if (length / chunk == 0) return "there is not one chunk to send" + Numbers(start, length, chunk);
  if (RawChunkLoopEnd(start, length, chunk) > image.RawImageRegion.size())
    return "the chunks run past the end of the raw image region" + Numbers(start, length, chunk);
  return {};
}

}  // namespace

const char* const kProgramFlashFailed = kError972;

Family FamilyOf(std::string_view model, bool bootModeDrive) {
  // A model the table knows only for its raw image has no sequence of its own.
  const ModelRow* row = FindModel(model);
  if (row != nullptr && row->Sequence != Family::Default) return row->Sequence;
  return bootModeDrive ? Family::D : Family::Default;
}

char FamilyName(Family family) {
  constexpr std::array<char, 7> kNames = {'A', 'B', 'C', 'D', 'E', 'F', '-'};
  return kNames[static_cast<std::size_t>(family)];
}

Sequence SequenceFor(Family family) { return kSequences[static_cast<std::size_t>(family)]; }

SequenceOutcome RunDownloadSequence(Family family, SequenceContext& context) {
  return SequenceFor(family)(context);
}

std::string DownloadProblem(Family family, const DownloadParametersType& parameters, std::uint8_t imageMode,
                            const ImageData& image) {
  const std::uint32_t start = parameters.StartOffset;
  const std::uint32_t length = parameters.Length;
  const std::uint32_t chunk = parameters.ChunkSize;
  if (chunk == 0 || chunk > kMaxChunkSize) return "the chunk size is not 1 to 65535" + Numbers(start, length, chunk);

  if (family == Family::D && imageMode == kContainerImageMode) {
    // Every target gets the container whole, and its finish names the
    // container's whole length.
    const std::uint32_t total = PayloadLength(image) + static_cast<std::uint32_t>(kContainerHeaderSize);
    if (length != total)
      return "the length is not the container's length of " + std::to_string(total) + Numbers(start, length, chunk);
    if (start > total) return "the start lies beyond the container" + Numbers(start, length, chunk);
    if (ContainerDownloadEnd(start, total) > image.ContainerRegion.size())
      return "the container download runs past the end of the container region" + Numbers(start, length, chunk);
    return {};
  }
  if (family == Family::F) return RawLoopProblem(start, kFamilyFLength, chunk, image);

  std::string problem = RawLoopProblem(start, length, chunk, image);
  if (!problem.empty()) return problem;
  if (family == Family::Default && !FitsEightBitChunkCount(length, chunk))
    return "the default family sends at most 255 chunks" + Numbers(start, length, chunk);
  if (start > length) return "the start lies beyond the length" + Numbers(start, length, chunk);
  return {};
}

SequenceOutcome SendChunk(std::span<const std::uint8_t> region, std::uint32_t offset, std::uint32_t n,
                          const char* errorText) {
  if (!CopyChunk(region, offset, n)) return StepFailure{errorText, RunExit::AbortRun};
  if (!WriteMemory(offset, n)) return StepFailure{errorText, RunExit::AbortRun};
  return std::nullopt;
}

SequenceOutcome RawChunkLoop(SequenceContext& context, std::uint32_t length, const char* errorText,
                             int (*position)(std::uint32_t k), bool waitAfterEachChunk) {
  const std::uint32_t start = context.Parameters.StartOffset;
  const std::uint32_t chunk = context.Parameters.ChunkSize;
  const std::uint32_t count = chunk == 0 ? 0 : length / chunk;
  for (std::uint32_t k = 0; k < count; ++k) {
    if (auto failure = SendChunk(context.Image.RawImageRegion, start + k * chunk, chunk, errorText)) return failure;
    context.Host.SetProgress(position(k));
    if (waitAfterEachChunk) context.Host.WaitTicks(1);
  }
  return std::nullopt;
}

StepFailure FinishFailure(const char* message) {
  // A drive restarts as soon as it has programmed; its status can be lost on
  // the way when it leaves the bus first (a USB drive) or the host gives up
  // on it. Only an answer of the drive's own (CHECK CONDITION, BUSY) is a
  // refusal.
  return StepFailure{message, RunExit::AbortRunAndClose, !LastDriveAnswer().Answered};
}

SequenceOutcome NormalFinish(const SequenceContext& context, std::uint32_t length) {
  if (!ProgramFlash(context.Parameters.StartOffset, length - context.Parameters.StartOffset, 0))
    return FinishFailure(kProgramFlashFailed);
  return std::nullopt;
}

SequenceOutcome FinishFromZero(std::uint32_t length) {
  if (!ProgramFlash(0, length, 2)) return FinishFailure(kProgramFlashFailed);
  return std::nullopt;
}

}  // namespace burnkit
