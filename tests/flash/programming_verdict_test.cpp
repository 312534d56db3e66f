// Whether a drive whose finish lost its status did program: told by the
// revision it reported before the download and the one it comes back with.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "flash/programming_verdict.h"

namespace burnkit {
namespace {

// INQUIRY data of a ZOV drive with this revision (bytes 32..35); "SAFE" at
// 20..23 for a drive in its loader.
InquiryBytes Inquiry(const char* revision, bool loader = false) {
  InquiryBytes data{};
  data[0] = 0x05;
  std::memcpy(&data[8], "ZOV     DVD-RW VNL-207  ", 24);
  if (loader) std::memcpy(&data[20], "SAFE", 4);
  std::memcpy(&data[32], revision, 4);
  return data;
}

TEST(JudgeProgramming, OnlyAChangeToTheImagesRevisionShowsThatTheDriveProgrammed) {
  const ImageRevisionType image{'D', 'K', 73};
  using V = ProgrammingVerdict;
  const struct {
    const char* what;
    std::optional<InquiryBytes> before, after;
    V verdict;
  } cases[] = {
      {"older revision, then the image's", Inquiry("DK70"), Inquiry("DK73"), V::Programmed},
      {"newer revision, then the image's", Inquiry("DK75"), Inquiry("DK73"), V::Programmed},
      {"other second letter, then the image's", Inquiry("DJ73"), Inquiry("DK73"), V::Programmed},
      {"in its loader, then the image's", Inquiry("DK73", true), Inquiry("DK73"), V::Programmed},
      {"the same revision as before", Inquiry("DK70"), Inquiry("DK70"), V::NotProgrammed},
      {"another revision than the image's", Inquiry("DK70"), Inquiry("DK72"), V::NotProgrammed},
      {"the image's number under another family letter", Inquiry("DK70"), Inquiry("EK73"), V::NotProgrammed},
      {"lower-case letter: not the image's as compared", Inquiry("DK70"), Inquiry("Dk73"), V::NotProgrammed},
      {"still in its loader", Inquiry("BOOT", true), Inquiry("DK73", true), V::NotProgrammed},
      {"the image's revision already before", Inquiry("DK73"), Inquiry("DK73"), V::CannotTell},
      {"no revision read before", std::nullopt, Inquiry("DK73"), V::CannotTell},
      {"no INQUIRY data after", Inquiry("DK70"), std::nullopt, V::CannotTell},
      {"nothing either side", std::nullopt, std::nullopt, V::CannotTell},
  };
  for (const auto& c : cases) EXPECT_EQ(JudgeProgramming(image, c.before, c.after), c.verdict) << c.what;
}

}  // namespace
}  // namespace burnkit
