// Stands in for wnaspi32.dll where a copy of the program must not load it:
// loading it leaves a file behind, named by BURNKIT_TEST_LOAD_MARKER, so a test
// can tell afterwards whether the process loaded it. It offers no adapter.
// Built twice: the second copy (another user's, in the tests) marks the name
// with a suffix, so a test can tell which of the two ran.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <string>

#ifndef LOAD_MARKER_SUFFIX
#define LOAD_MARKER_SUFFIX ""
#endif

namespace {

__attribute__((constructor)) void MarkLoaded() {
  if (const char* path = std::getenv("BURNKIT_TEST_LOAD_MARKER")) {
    const std::string marker = std::string(path) + LOAD_MARKER_SUFFIX;
    if (std::FILE* file = std::fopen(marker.c_str(), "w")) std::fclose(file);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t GetASPI32SupportInfo() { return 0; }
extern "C" __attribute__((visibility("default"))) std::uint32_t SendASPI32Command(void*) { return 0; }
