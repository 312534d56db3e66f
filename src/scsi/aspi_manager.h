// The loaded ASPI manager and its two entry points. Discovery loads and
// resolves them once at start; every command reaches the manager through
// SendASPI32Command; EndApplication releases the library and forgets all three.
#pragma once

#include "common/aspi.h"
#include "winapi/winapi.h"

namespace burnkit {

// The loaded manager; null until loaded and again once released, so that a
// second release frees nothing.
extern winapi::HMODULE AspiLibrary;
// Resolved by name from the loaded manager; null until resolved, and null
// again once the library is released, so that no call jumps into code that is
// no longer mapped.
extern GetASPI32SupportInfoFn GetASPI32SupportInfo;
extern SendASPI32CommandFn SendASPI32Command;

// Releases the manager if it is loaded and forgets it and its entry points.
void ReleaseAspiManager();

// Forgets the manager without releasing it: the state of a process that has
// loaded none.
void ForgetAspiManager();

}  // namespace burnkit
