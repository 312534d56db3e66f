// spti_bench's command line and its median, without a drive.
#include <gtest/gtest.h>

#include "tools/spti_bench/bench_options.h"

namespace sptibench {
namespace {

TEST(SptiBenchOptions, APathAndACountFromOneToTheLimitAndNothingElse) {
  struct Case {
    std::vector<std::string> arguments;
    bool accepted;
    int iterations;
  };
  // Accepted only with exactly two arguments, a non-empty path and a count from 1 to 100000;
  // "12x", an empty count and a count too large for any integer are refused rather than cut short
  // or wrapped.
  const Case cases[] = {
      {{"\\\\.\\D:", "40"}, true, 40},
      {{"\\\\.\\CdRom0", "1"}, true, 1},
      {{"\\\\.\\D:", "100000"}, true, 100000},
      {{"\\\\.\\D:", "100001"}, false, 0},
      {{"\\\\.\\D:", "0"}, false, 0},
      {{"\\\\.\\D:", "-5"}, false, 0},
      {{"\\\\.\\D:", "12x"}, false, 0},
      {{"\\\\.\\D:", "99999999999999999999"}, false, 0},
      {{"\\\\.\\D:", ""}, false, 0},
      {{"\\\\.\\D:"}, false, 0},
      {{"", "40"}, false, 0},
      {{"\\\\.\\D:", "40", "extra"}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto options = ParseBenchArguments(c.arguments);
    ASSERT_EQ(options.has_value(), c.accepted);
    if (options) {
      // An accepted path is kept exactly as given.
      EXPECT_EQ(options->path, c.arguments[0]);
      EXPECT_EQ(options->iterations, c.iterations);
    }
  }
}

TEST(SptiBenchOptions, TheMedianIsTheMiddleOfTheSortedTimes) {
  // An empty list gives -1. With an even count the upper middle is taken: 4,1,3,2 sorts to 1,2,3,4
  // and gives 3, not 2.5.
  EXPECT_EQ(Median({}), -1);
  EXPECT_EQ(Median({7}), 7);
  EXPECT_EQ(Median({900, 3, 5}), 5) << "one slow command does not speak for all";
  EXPECT_EQ(Median({4, 1, 3, 2}), 3);
}

}  // namespace
}  // namespace sptibench
