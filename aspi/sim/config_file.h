// Reading a configuration file, for the simulator (BURNKIT_SIM_CONFIG) and the
// usb_drive program alike. The simulator reads it while the program holds its
// start lock, so only a plain file is opened: a pipe or a device by that name
// would hold the start for as long as nobody writes to it.
#pragma once

#include <cstddef>
#include <string>

namespace aspisim {

// A configuration is a few kilobytes; anything larger is not one.
inline constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

// Reads the file at `path` into `text`: a plain file of at most
// kMaxConfigFileSize bytes, reached through directories and links that
// nobody but root or the user could have changed (common/checked_path.h).
// Returns why it was not read, empty when it was.
std::string ReadConfigFile(const std::string& path, std::string& text);

}  // namespace aspisim
