// Where the window's bar stands along the update of one drive, and the pauses
// that go with it. The bar runs from 0 to kDownloadBarMax; a family's chunk
// loop moves it by a formula of its own, the steps below put it in one place.
#pragma once

#include "scsi/commands.h"

namespace burnkit {

// The bar's range during a download.
inline constexpr int kDownloadBarMax = 60;
// Families C, E and F hold the bar here while their chunks go out.
inline constexpr int kChunksSentPosition = 10;
// Programming was asked for: where ProgramFlash puts the bar, and where a
// sequence that asked for it leaves it.
inline constexpr int kProgrammedPosition = kProgramFlashPosition;
// Family B's drive finished the download and programs its flash on its own.
inline constexpr int kDownloadFinishedPosition = 50;
// The drive has had its time to program and restart; the wait for it begins.
inline constexpr int kAwaitingReturnPosition = 48;
// The drive is ready again: the bar is full, INQUIRY tells whether it is back.
inline constexpr int kDriveReadyPosition = kDownloadBarMax;

// Ticks (about seconds) the drive is left alone after its sequence before
// the program asks whether it is ready.
inline constexpr int kAfterProgrammingTicks = 10;
// Family A's pause between its last chunk and the finish.
inline constexpr int kBeforeFinishTicks = 5;

}  // namespace burnkit
