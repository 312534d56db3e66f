// wnaspi32.dll for real drives: the SG manager as the program loads it.
// Exactly two symbols leave the module. The sysfs and /dev roots (for tests)
// and a trace file come from the environment, read once on the first call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "aspi/sg/manager.h"

namespace {

std::once_flag created;
std::unique_ptr<aspisg::Manager> manager;

std::string Variable(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

aspisg::Manager& Instance() {
  std::call_once(created, [] {
    aspisg::Options options;
    options.sysfsRoot = Variable(aspisg::kSysfsRootVariable, "/sys");
    options.devRoot = Variable(aspisg::kDevRootVariable, "/dev");
    manager = std::make_unique<aspisg::Manager>(std::move(options));
    const std::string trace = Variable(aspisg::kTraceVariable, "");
    if (!trace.empty()) {
      const std::string error = manager->Front().SetTraceFile(trace);
      if (!error.empty()) std::fprintf(stderr, "wnaspi32.dll (Burnkit SG manager): %s\n", error.c_str());
    }
  });
  return *manager;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() {
  try {
    return Instance().SupportInfo();
  } catch (...) {
    return std::uint32_t{SS_NO_ASPI} << 8;
  }
}

extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void* srb) {
  try {
    return Instance().Send(srb);
  } catch (...) {
    return SS_ERR;
  }
}
