// What spti_bench is told on its command line, and the median it reports:
// kept apart from the Windows calls so that they are tested without a drive.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace sptibench {

struct BenchOptions {
  std::string path;  // \\.\D: or \\.\CdRom0
  int iterations = 0;
};

inline constexpr int kMaxIterations = 100000;

// DRIVE-PATH ITERATIONS; nullopt for anything else (a count that is not a
// whole number from 1 to kMaxIterations, a missing or extra argument).
inline std::optional<BenchOptions> ParseBenchArguments(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || arguments[0].empty() || arguments[1].empty()) return std::nullopt;
  const std::string& count = arguments[1];
  if (!std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  if (count.size() > 6) return std::nullopt;
  const long value = std::strtol(count.c_str(), nullptr, 10);
  if (value < 1 || value > kMaxIterations) return std::nullopt;
  return BenchOptions{arguments[0], static_cast<int>(value)};
}

// The middle value (the upper one of the two middle values for an even
// count); -1 for none. A median keeps one slow command on a shared machine
// from speaking for all.
inline double Median(std::vector<double> times) {
  if (times.empty()) return -1;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace sptibench
