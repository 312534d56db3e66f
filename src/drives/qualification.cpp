/*
 * Implements the start-up qualification decisions as pure functions. They parse the image revision
 * text, recognise drives sitting in their loader, check the flash size and the model table, judge
 * version triples and build the download parameters of both paths. None of them sends a command or
 * touches Startup: callers pass in the records and the image.
 */
#include "drives/qualification.h"

#include <array>
#include <cctype>

#include "drives/model_table.h"
#include "image/image_layout.h"

namespace burnkit {
namespace {

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

constexpr std::array<char, 4> kLoaderFamilies = {'B', 'D', 'L', 'P'};

}  // namespace

ImageRevisionType ImageRevisionOf(std::string_view revisionText) {
  std::array<char, kDescriptorRevisionSize> c{};
  // Text shorter than the array leaves the rest as zero bytes; longer text is cut at the array's
  // size.
  for (std::size_t i = 0; i < c.size() && i < revisionText.size(); ++i) c[i] = revisionText[i];
  return ImageRevisionType{Upper(c[0]), Upper(c[1]),
                           RevisionNumber(static_cast<std::uint8_t>(c[2]), static_cast<std::uint8_t>(c[3]))};
}

bool IsBootModeDrive(InquiryData inquiry, char imageFamilyLetter) {
  bool loaderFamily = false;
  // The letter is compared exactly, so a lower-case one never matches; ImageRevisionOf upper-cases
  // it.
  for (const char f : kLoaderFamilies) loaderFamily = loaderFamily || f == imageFamilyLetter;
  return loaderFamily && HasBootMarker(inquiry);
}

bool BootFlashSizeFits(FlashSizeRecord record) { return FlashSize(record) == kBootFlashSize; }

bool InModelTable(std::string_view model) {
  const ModelRow* row = FindModel(model);
  // A named model whose row says false, such as "JKP-614", also gives false.
  return row != nullptr && row->RawWithoutVersionCheck;
}

VersionDecision DecideVersion(const VersionInputs& inputs) {
  if (!inputs.DriveTriple || !inputs.RawTriple) return {VersionOutcome::NoVersionBytes, {}};
  const VersionTriple& d = *inputs.DriveTriple;
  const VersionTriple& r = *inputs.RawTriple;
  const bool dValid = IsValidTriple(d);
  const bool rValid = IsValidTriple(r);
  // Mode 2: valid drive and container triples decide by matching alone; otherwise a valid raw
  // triple is written back.
  if (inputs.ImageMode == kContainerImageMode) {
    const VersionTriple& c = inputs.ContainerTriple;
    if (dValid && IsValidTriple(c)) {
      return {TriplesMatch(d, c) ? VersionOutcome::Qualifies : VersionOutcome::DoesNotQualify, {}};
    }
    if (rValid) return {VersionOutcome::QualifiesWriteBack, r};
    return {VersionOutcome::Qualifies, {}};
  }
  // Mode 1: an invalid raw triple never rejects a drive whose own triple is valid.
  if (dValid) {
    if (rValid && !TriplesMatch(d, r)) return {VersionOutcome::DoesNotQualify, {}};
    return {VersionOutcome::Qualifies, {}};
  }
  if (rValid) return {VersionOutcome::QualifiesWriteBack, r};
  return {VersionOutcome::Qualifies, {}};
}

std::optional<VersionTriple> DriveTripleOf(std::uint32_t bytesGiven, ConstSettingsPage page) {
  // A read of 100 bytes gives nothing, whatever those bytes hold.
  if (bytesGiven < kSettingsPageSize) return std::nullopt;
  return SettingsPageTriple(page);
}

DownloadParametersType NormalPathParameters(const ImageData& image) {
  return DownloadParametersType{DescriptorStartOffset(image), DescriptorLength(image), DescriptorChunkSize(image), 0};
}

DownloadParametersType BootPathParameters(const ImageData& image) {
  // The download starts at 0, so the container header is sent with the payload.
  const std::uint32_t payload = PayloadLength(image);
  return DownloadParametersType{0, payload + static_cast<std::uint32_t>(kContainerHeaderSize), kBootChunkSize,
                                payload};
}

}  // namespace burnkit
