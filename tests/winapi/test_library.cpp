// A tiny loadable library for the library-loading tests. Loading it runs its
// constructor, which leaves a mark in the environment: a test can tell that
// a library it refused never ran. Built twice, with two answers, so that a
// test can tell two libraries apart.
#include <cstdlib>

#ifndef TEST_LIBRARY_ANSWER
#define TEST_LIBRARY_ANSWER 42
#endif

namespace {

__attribute__((constructor)) void MarkLoaded() { ::setenv("BURNKIT_TEST_LIBRARY_RAN", "1", 1); }

}  // namespace

extern "C" __attribute__((visibility("default"))) int BurnkitTestAnswer() { return TEST_LIBRARY_ANSWER; }
