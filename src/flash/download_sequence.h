// Sending the image to one drive and having it program its flash. Drive
// models take different command sequences; the model the start-up read picks
// the family, and each family's sequence lives in a file of its own
// (family_a.cpp ... family_default.cpp), found through one table.
//
// A sequence sends commands to the current drive and moves the progress bar;
// it shows nothing. When a step fails it says which failure it was, and the
// run shows the message and takes the exit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "drives/model_table.h"
#include "drives/startup_results.h"
#include "flash/progress_positions.h"
#include "image/image_data.h"

namespace burnkit {

// The family of a model, compared with each name exactly; with a drive in its
// loader an unknown model is family D, the only sequence a loader takes.
Family FamilyOf(std::string_view model, bool bootModeDrive);
char FamilyName(Family family);  // 'A' .. 'F', or '-' for the default family

// How a run ends after a failed step.
enum class RunExit { AbortRun, AbortRunAndClose };

struct StepFailure {
  const char* Message;
  RunExit Exit;
  // The step's answer never came back (no status of the drive's own: a host
  // error, the device gone, a time-out): the drive may have done it. Only a
  // finish says so; the run then waits for the drive and lets the revision
  // it comes back with decide, and shows Message only when the drive shows
  // that it did not program.
  bool StatusLost = false;
};

// What a sequence may do besides sending commands: move the bar and wait.
class SequenceHost {
 public:
  virtual ~SequenceHost() = default;
  virtual void SetProgressRange(int min, int max) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void WaitTicks(int n) = 0;
};

// Everything a sequence works with.
struct SequenceContext {
  const ImageData& Image;
  // Start, length and chunk size; some families change the length, and the
  // change stays for the following targets of the run.
  DownloadParametersType& Parameters;
  std::uint8_t ImageMode;
  bool BootModeDrive;
  // Option byte 1: 'Y' selects the finishing variant of families C and F.
  std::uint8_t FinishOption;
  SequenceHost& Host;
};

// Nothing: the drive has the image and programmed it. Otherwise the failure.
using SequenceOutcome = std::optional<StepFailure>;
using Sequence = SequenceOutcome (*)(SequenceContext&);

Sequence SequenceFor(Family family);

// Runs the sequence of the family on the current drive.
SequenceOutcome RunDownloadSequence(Family family, SequenceContext& context);

// Whether the download parameters let the family's sequence send only bytes
// of the image: every chunk inside its region, whole chunks only, the default
// family's 8-bit chunk count, the container sent whole. Empty when they do;
// otherwise what is wrong. The run checks it before its first command.
std::string DownloadProblem(Family family, const DownloadParametersType& parameters, std::uint8_t imageMode,
                            const ImageData& image);

// ---- Steps the sequences share ---------------------------------------------

// Copies n region bytes at offset into the transfer buffer and writes them to
// the drive at the same offset. A range outside the region is never sent.
SequenceOutcome SendChunk(std::span<const std::uint8_t> region, std::uint32_t offset, std::uint32_t n,
                          const char* errorText);

// The raw chunk loop: length / chunk whole chunks from start out of the raw
// image region, the bar set by `position(k)` after chunk k, then an optional
// wait of one tick.
SequenceOutcome RawChunkLoop(SequenceContext& context, std::uint32_t length, const char* errorText,
                             int (*position)(std::uint32_t k), bool waitAfterEachChunk);

// What a drive that refuses to program its flash makes the run say.
extern const char* const kProgramFlashFailed;

// A finish (PROGRAM FLASH, FINISH DOWNLOAD) that failed, judged by the
// drive's answer to it: a refusal, or a status lost on the way back.
StepFailure FinishFailure(const char* message);

// The finishes: programming from start over length − start, or from 0 over
// the whole length. A finish the drive refuses fails the sequence: a drive
// that did not program its flash is never reported as updated.
SequenceOutcome NormalFinish(const SequenceContext& context, std::uint32_t length);
SequenceOutcome FinishFromZero(std::uint32_t length);

// The sequences, one per family.
SequenceOutcome FamilyASequence(SequenceContext& context);
SequenceOutcome FamilyBSequence(SequenceContext& context);
SequenceOutcome FamilyCSequence(SequenceContext& context);
SequenceOutcome FamilyDSequence(SequenceContext& context);
SequenceOutcome FamilyESequence(SequenceContext& context);
SequenceOutcome FamilyFSequence(SequenceContext& context);
SequenceOutcome DefaultFamilySequence(SequenceContext& context);

// Family D's stop loop gives the drive this many ticks (about seconds) to
// stop its disc or to say that it has none, a tick between two tries. A
// drive spinning a disc down, or still fighting a damaged one, reports
// "becoming ready" or "in progress" for a minute or more; three minutes
// cover that and more than one START STOP UNIT's whole time-out in the sg
// manager (120 s) on top.
inline constexpr int kStopLoopTicks = 180;
// A drive that gives no answer at all for this many ticks in a row has gone
// (a USB drive that resets comes back within a few seconds).
inline constexpr int kStopLoopSilenceTicks = 10;

}  // namespace burnkit
