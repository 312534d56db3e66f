// The decisions of the start-up qualification, as pure functions over the
// drives' records and the image: which drives sit in their loader, which
// models need no version check, whether a drive's version bytes let it take
// the image (and which bytes to write back to it), and the download
// parameters of each path. The sequence that sends the commands and shows the
// results lives with the window.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "records/records.h"
#include "drives/startup_results.h"
#include "image/image_data.h"

namespace burnkit {

// The revision text parsed: letters upper-cased, characters 2 and 3 taken as
// two digits without a check (so "7A" gives 87). Characters the text lacks
// count as zero bytes, as they would read from the zero-ended text.
ImageRevisionType ImageRevisionOf(std::string_view revisionText);

// A drive sits in its loader when INQUIRY shows the boot marker; only the
// loaders of the B, D, L and P families are recognised.
bool IsBootModeDrive(InquiryData inquiry, char imageFamilyLetter);

// The boot path goes on only for a drive with exactly 2 MiB of flash.
inline constexpr std::uint32_t kBootFlashSize = 2 * 1024 * 1024;
bool BootFlashSizeFits(FlashSizeRecord record);

// Models that take a raw image without a version check.
bool InModelTable(std::string_view model);

// The settings page is requested with this page number, and written back
// whole with this length.
inline constexpr std::uint16_t kSettingsPageNumber = 7;
inline constexpr std::uint32_t kSettingsPageWriteLength = 128;

// What the version bytes say about one drive.
enum class VersionOutcome {
  Qualifies,           // a target, nothing written
  QualifiesWriteBack,  // a target once the raw image's bytes are written to its page
  DoesNotQualify,      // the drive holds other firmware than the image is for
  NoVersionBytes,      // the bytes to judge are not all there: the drive is left out
};

struct VersionDecision {
  VersionOutcome Outcome = VersionOutcome::NoVersionBytes;
  // With QualifiesWriteBack: the triple that replaces the page's.
  VersionTriple WriteBack;
};

// What start-up knows of one drive when it judges its version bytes.
struct VersionInputs {
  std::uint8_t ImageMode = 1;
  // The settings page as read; nothing when the read failed or the drive
  // gave fewer than the 128 bytes that hold its triple: bytes the drive did
  // not give are never judged and never written back.
  std::optional<VersionTriple> DriveTriple;
  // The raw image's triple at the drive's version block; nothing when the
  // block does not lie inside the raw image region.
  std::optional<VersionTriple> RawTriple;
  // The container header's triple (mode 2).
  VersionTriple ContainerTriple;
};

// The version decision of both image modes. Mode 1 compares the drive's
// triple with the raw image's, mode 2 with the container's; a drive whose own
// triple cannot be compared gets the raw image's written back when that one is
// valid. A drive whose page or version block is missing is left out: a
// decision on bytes nobody gave could write a made-up page to a drive.
VersionDecision DecideVersion(const VersionInputs& inputs);

// The drive's triple from a settings page of which the drive gave the first
// bytesGiven bytes (0 when the read failed), or nothing when those fall short
// of the 128 bytes that hold the triple and are written back whole.
std::optional<VersionTriple> DriveTripleOf(std::uint32_t bytesGiven, ConstSettingsPage page);

// The download parameters of each path: the descriptor's on the normal path;
// on the boot path the whole container from 0 in 32 KiB chunks.
DownloadParametersType NormalPathParameters(const ImageData& image);
DownloadParametersType BootPathParameters(const ImageData& image);

}  // namespace burnkit
