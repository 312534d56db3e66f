#include "flash/programming_verdict.h"

namespace burnkit {
namespace {

// INQUIRY byte 32 holds the family letter of the revision, 33..35 the rest.
constexpr std::size_t kRevisionFamilyOffset = 32;

// The revision INQUIRY reports is the image's, compared as the run compares
// revisions: letters as the drive sends them, the number in 8 bits.
bool RunsImageRevision(const ImageRevisionType& image, const InquiryBytes& inquiry) {
  const InquiryData data(inquiry);
  const RevisionCode revision = DriveRevisionOf(data);
  return !HasBootMarker(data) && static_cast<char>(inquiry[kRevisionFamilyOffset]) == image.FamilyLetter &&
         revision.SecondLetter == image.SecondLetter && revision.Number == image.Number;
}

}  // namespace

ProgrammingVerdict JudgeProgramming(const ImageRevisionType& image, const std::optional<InquiryBytes>& before,
                                    const std::optional<InquiryBytes>& after) {
  if (!after) return ProgrammingVerdict::CannotTell;
  if (!RunsImageRevision(image, *after)) return ProgrammingVerdict::NotProgrammed;
  // The image's revision now. Only a drive known to have run something else
  // before has shown a change: one that had the image's revision already, or
  // whose revision the run could not read, would say the same had it
  // programmed nothing.
  if (!before || RunsImageRevision(image, *before)) return ProgrammingVerdict::CannotTell;
  return ProgrammingVerdict::Programmed;
}

}  // namespace burnkit
