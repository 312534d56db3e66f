// Whether a library may be loaded into this process. Loading runs its
// constructors with the user's rights, and the program loads its ASPI
// manager from the current directory, which may be anybody's: a manager that
// another user could have written or replaced must not run.
#pragma once

#include <string>
#include <sys/types.h>

namespace winapi {

// Why the library at `path` must not be loaded by `user`, or empty when it
// may. It may when the file, and the directory that holds it, belong to root
// or to `user` and neither group nor others may write to them. A symbolic
// link is followed to the real file, link by link, and the directory of every
// link on the way is held to the same rule: whoever may change a link chooses
// the file. A path that names nothing gives an empty answer (there is nothing
// to load, and the load says so).
std::string UntrustedLibraryReason(const std::string& path, uid_t user);

// `path` made absolute against the current directory, without a leading
// "./": a line that names a file must say which file, wherever it is read.
std::string AbsolutePath(const std::string& path);

}  // namespace winapi
