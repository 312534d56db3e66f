/*
 * Takes the inhibition from Sys() when made; Release or destruction drops it.
 */
#include "winapi/shutdown_inhibitor.h"

namespace winapi {

ShutdownInhibitor::ShutdownInhibitor() : inhibition_(Sys().InhibitShutdown(kInhibitorWho, kInhibitorWhy)) {}

ShutdownInhibitor::~ShutdownInhibitor() = default;

void ShutdownInhibitor::Release() { inhibition_.reset(); }

}  // namespace winapi
