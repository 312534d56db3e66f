// The per-user directory that holds the sockets of running copies and the
// files behind named mutexes. Another user must not be able to plant a socket
// or a lock there, so the directory is used only when it is ours, is a real
// directory (not a symbolic link) and nobody else may write to it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace winapi {

// The first of these that is ours alone, made with mode 0700 when missing:
//   $XDG_RUNTIME_DIR/burnkit, when that runtime directory is set and private;
//   /run/user/<uid>/burnkit, when logind made that runtime directory (found
//     so even where the variable is lost: sudo, su, cron);
//   /tmp/burnkit-<uid>.
// Empty when none is: another user may have made /tmp/burnkit-<uid> first.
// Callers then find nothing and register nothing, and the start lock cannot
// be made, so the program does not run (see CreateMutexA).
std::optional<std::string> PrivateDirectory();

struct PrivateDirectoryChoice {
  std::optional<std::string> path;
  // When there is none: each place that was tried and why it was refused,
  // for the line that tells the person.
  std::string refusals;
};

// The same choice with its inputs spelt out, for tests: `runtimeDir` is the
// value of XDG_RUNTIME_DIR (null when unset), `userRuntimeRoot` stands for
// /run/user (empty: not tried), `tmpRoot` for /tmp.
PrivateDirectoryChoice ChoosePrivateDirectory(const char* runtimeDir, const std::string& userRuntimeRoot,
                                              const std::string& tmpRoot, uid_t uid);
// This process's choice, with the reasons when there is none.
PrivateDirectoryChoice ChoosePrivateDirectory();
// Without the /run/user step.
std::optional<std::string> PrivateDirectory(const char* runtimeDir, const std::string& tmpRoot, uid_t uid);

// True when `path` is a directory (not a link) owned by `uid` that neither
// group nor others may write to.
bool IsPrivateDirectory(const std::string& path, uid_t uid);

}  // namespace winapi
