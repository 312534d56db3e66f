// Stands in for wnaspi32.dll where a copy of the program must not load it:
// loading it leaves a file behind, named by BURNKIT_TEST_LOAD_MARKER, so a test
// can tell afterwards whether the process loaded it. It offers no adapter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void MarkLoaded() {
  if (const char* path = std::getenv("BURNKIT_TEST_LOAD_MARKER")) {
    if (std::FILE* file = std::fopen(path, "w")) std::fclose(file);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() { return 0; }
extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void*) { return 0; }
