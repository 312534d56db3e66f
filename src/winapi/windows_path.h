// Paths as the program writes them, in the original platform's form
// (".\wnaspi32.dll", "<dir>\Wnaspi32.dll"), turned into the path of an existing
// file here. Backslash and slash both separate; every name matches without
// regard to case within its directory, as on the original platform.
#pragma once

#include <optional>
#include <string>

namespace winapi {

// The native path of the existing file or directory that `path` names, or
// empty when there is none. A relative path stays relative to the current
// directory but always comes back with a directory part ("./name"), so that
// no caller ever hands a bare name to a search (dlopen would search the
// library path). Drive-letter ("C:\...") and network ("\\server\...") paths
// name nothing on this platform.
//
// When several entries differ only in case, the one spelt exactly as asked
// wins, else the first in byte order, so the choice never depends on the
// order in which the directory lists them.
std::optional<std::string> ResolveWindowsPath(const char* path);

}  // namespace winapi
