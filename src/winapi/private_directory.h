// The per-user directory that holds the sockets of running copies and the
// files behind named mutexes. Another user must not be able to plant a socket
// or a lock there, so the directory is used only when it is ours, is a real
// directory (not a symbolic link) and nobody else may write to it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace winapi {

// $XDG_RUNTIME_DIR/burnkit when that runtime directory is set and safe, else
// /tmp/burnkit-<uid>; created with mode 0700 when missing. Empty when neither
// can be made safe: callers then find nothing and register nothing.
std::optional<std::string> PrivateDirectory();

// The same choice with its inputs spelt out, for tests: `runtimeDir` is the
// value of XDG_RUNTIME_DIR (null when unset), `tmpRoot` stands for /tmp.
std::optional<std::string> PrivateDirectory(const char* runtimeDir, const std::string& tmpRoot,
                                            uid_t uid);

// True when `path` is a directory (not a link) owned by `uid` that neither
// group nor others may write to.
bool IsPrivateDirectory(const std::string& path, uid_t uid);

}  // namespace winapi
