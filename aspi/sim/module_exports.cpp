// wnaspi32.dll: the simulated manager as the program loads it. Exactly two
// symbols leave the module; everything else is hidden. The configuration and
// the trace file come from the environment, read once on the first call.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "aspi/sim/simulator.h"

#if defined(_WIN32)
#include <windows.h>

#include "aspi/front/completion_worker.h"

// Called before the module's destructors run. A detach with `reserved` set is
// the end of the process, whose other threads are already gone.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) aspifront::CompletionWorker::ProcessEnding();
  return TRUE;
}
#endif

// The published entry points: plain C names in the C calling convention. On
// Windows the module definition file exports them and nothing else.
#if defined(_WIN32)
#define ASPI_ENTRY_POINT __attribute__((cdecl))
#else
#define ASPI_ENTRY_POINT __attribute__((visibility("default")))
#endif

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

extern "C" ASPI_ENTRY_POINT std::uint32_t GetASPI32SupportInfo() {
  try {
    ConfigureOnce();
  } catch (...) {
    return std::uint32_t{SS_NO_ASPI} << 8;
  }
  return aspisim::GetASPI32SupportInfo();
}

extern "C" ASPI_ENTRY_POINT std::uint32_t SendASPI32Command(void* srb) {
  try {
    ConfigureOnce();
  } catch (...) {
    return SS_ERR;
  }
  return aspisim::SendASPI32Command(srb);
}
