// Where the named objects of running copies live: the socket a copy listens on
// under its window title, and the lock file behind a named mutex. Both are
// files in the per-user private directory, named so that any title or name
// gives a valid file name and a socket path short enough to bind.
#pragma once

#include <optional>
#include <string>

#include "winapi/conventions.h"

namespace winapi {

// A file name made of `prefix` and `name`: letters, digits, '-', '_' and '.'
// stand as they are, every other byte as %XX. Names that would make the
// path too long for a socket address are replaced by a hash of the name.
std::string ObjectFileName(const std::string& directory, const std::string& prefix,
                           const std::string& name);

// The socket of the copy whose window carries `title` (any case), inside
// `directory`.
std::string WindowSocketPath(const std::string& directory, const std::string& title);
// The same in this user's private directory; empty when there is none.
std::optional<std::string> WindowSocketPath(const std::string& title);

// The lock file of the mutex `name` (names of mutexes are case-sensitive),
// inside `directory`.
std::string MutexLockPath(const std::string& directory, const std::string& name);
// The same in this user's private directory; empty when there is none.
std::optional<std::string> MutexLockPath(const std::string& name);

}  // namespace winapi
