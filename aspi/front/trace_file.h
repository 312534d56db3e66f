// Opening the trace file a person names, on each system with its own guards.
#pragma once

#include <cstdio>
#include <string>

namespace aspifront {

// Creates or empties the plain file at `path` for writing and hands it back in
// `file`. Returns why it did not, empty when it did (`file` is then set).
std::string OpenTraceFile(const std::string& path, std::FILE*& file);

}  // namespace aspifront
