#include "winapi/winapi.h"

namespace winapi {

// The real Linux implementation, defined beside it.
SystemCalls& RealSystemCalls();

namespace {
SystemCalls* current = nullptr;
}  // namespace

SystemCalls& Sys() { return current != nullptr ? *current : RealSystemCalls(); }

SystemCalls* SetSystemCalls(SystemCalls* calls) {
  SystemCalls* previous = current != nullptr ? current : &RealSystemCalls();
  current = calls;
  return previous;
}

}  // namespace winapi
