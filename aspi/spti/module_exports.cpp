// wnaspi32.dll for real drives on Windows: the pass-through manager as the
// program loads it. Exactly two symbols leave the module (wnaspi32.def). A
// trace file and an explicit list of device paths come from the
// environment, read once on the first call.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "aspi/front/completion_worker.h"
#include "aspi/spti/manager.h"

// Called before the module's destructors run. A detach with `reserved` set is
// the end of the process, whose other threads are already gone.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) aspifront::CompletionWorker::ProcessEnding();
  return TRUE;
}

namespace {

std::once_flag created;
std::unique_ptr<aspispti::Manager> manager;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

aspispti::Manager& Instance() {
  std::call_once(created, [] {
    aspispti::Options options;
    options.devices = aspispti::SplitDevicePaths(Variable(aspispti::kDevicesVariable));
    manager = std::make_unique<aspispti::Manager>(std::move(options));
    const std::string trace = Variable(aspispti::kTraceVariable);
    if (!trace.empty()) {
      const std::string error = manager->Front().SetTraceFile(trace);
      if (!error.empty()) std::fprintf(stderr, "wnaspi32.dll (Burnkit pass-through manager): %s\n", error.c_str());
    }
  });
  return *manager;
}

}  // namespace

// The published entry points: plain C names in the C calling convention.
extern "C" __attribute__((cdecl)) std::uint32_t GetASPI32SupportInfo() {
  try {
    return Instance().SupportInfo();
  } catch (...) {
    return std::uint32_t{SS_NO_ASPI} << 8;
  }
}

extern "C" __attribute__((cdecl)) std::uint32_t SendASPI32Command(void* srb) {
  try {
    return Instance().Send(srb);
  } catch (...) {
    return SS_ERR;
  }
}
