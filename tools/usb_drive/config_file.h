// Reads the configuration file a person names, with that person's rights.
// usb_drive runs as root (through sudo, or started by scripts/usb-drive under
// sudo), and root may open every file of the machine; a configuration's
// mistakes are echoed (an unknown key, a value that does not fit), so a
// configuration read with root's rights would print the start of any file,
// /etc/shadow included, to whoever may run sudo. The file is therefore opened
// with the rights of the person who ran sudo (SUDO_UID and SUDO_GID, with
// that person's groups), and what they could not open is refused with the
// system's reason and nothing of its content.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace usbdrive {

struct FileReader {
  uid_t uid = 0;
  gid_t gid = 0;
};

// The person whose rights a file is read with when this process runs as
// root: the one who ran sudo, unless that was root; nobody (the process's
// own rights) otherwise.
std::optional<FileReader> PersonWhoRanSudo();

// The whole file, or an error line naming the path and why. Only a plain
// file is read (a pipe or a device would hold the start for ever), and no
// more than `limit` bytes of it.
struct FileText {
  std::string text;
  std::string error;
};
FileText ReadConfigurationFile(const std::string& path, const std::optional<FileReader>& reader,
                               std::size_t limit = 16 * 1024 * 1024);

}  // namespace usbdrive
