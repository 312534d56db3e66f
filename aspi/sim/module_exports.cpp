// wnaspi32.dll: the simulated manager as the program loads it. Exactly two
// symbols leave the module; everything else is hidden. The configuration and
// the trace file come from the environment, read once on the first call.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "aspi/sim/simulator.h"

namespace {

std::once_flag configured;

void ConfigureOnce() {
  std::call_once(configured, [] {
    const std::string error = aspisim::ConfigureFromEnvironment();
    if (!error.empty())
      std::fprintf(stderr, "wnaspi32.dll (Burnkit drive simulator): %s\n", error.c_str());
  });
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
  try {
    ConfigureOnce();
  } catch (...) {
    return std::uint32_t{SS_NO_ASPI} << 8;
  }
  return aspisim::GetASPI32SupportInfo();
}

extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* srb) {
  try {
    ConfigureOnce();
  } catch (...) {
    return SS_ERR;
  }
  return aspisim::SendASPI32Command(srb);
}
