// Counts every allocation made through global operator new in this binary, so
// a benchmark or test can show that a code path allocates nothing.
#pragma once

#include <atomic>
#include <cstddef>

namespace burnkit::bench {

std::size_t AllocationCount();

}  // namespace burnkit::bench
