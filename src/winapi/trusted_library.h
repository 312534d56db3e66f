// Whether a library may be loaded into this process, and the file to load.
// Loading runs its constructors with the user's rights, and the program loads
// its ASPI manager from the current directory, which may be anybody's: a
// manager that another user could have written, replaced, or swapped in on
// the way to it must not run.
#pragma once

#include <string>
#include <sys/types.h>

#include "common/checked_path.h"

namespace winapi {

// The library at `path`, opened for `user` after it was walked to and checked
// (common/checked_path.h): every directory and link on the way, the directory
// that holds the file, and the file itself belong to root or to `user`, and
// neither group nor others may write to the last two. The check and the load
// see the same file: load `file` through /proc/self/fd, never `path` again.
struct TrustedLibrary {
  checkedpath::Descriptor file;
  // Why it must not be loaded, in words after "<path>: "; empty when it may.
  std::string refusal;
  // When neither: the system's reason it could not be opened (ENOENT when
  // there is nothing to load).
  int error = 0;
};
TrustedLibrary OpenTrustedLibrary(const std::string& path, uid_t user);

// `path` made absolute against the current directory, without a leading
// "./": a line that names a file must say which file, wherever it is read.
std::string AbsolutePath(const std::string& path);

}  // namespace winapi
