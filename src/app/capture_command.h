// burnkit --capture FILE: the drives of this computer read, never written,
// and kept in FILE as a configuration of the drive simulator, so that the
// people who look into a drive the program refused or failed on can run the
// program on it as it answered here (docs/capture.md).
#pragma once

#include <cstdio>
#include <string>

namespace burnkit {

struct CaptureCommandOptions {
  std::string path;  // the file to write
  // Keeps the record bytes the program never reads, where a drive may keep
  // its serial number (in comments of the file).
  bool keepSerialNumbers = false;
};

// Says what it will and will not send, reads every drive through the manager
// in the current directory as the program would find it, writes the file and
// tells where it went. Refuses while another copy of the program runs or
// starts: that copy may be updating a drive. Refuses, before anything else, a
// path that is a link, not a regular file or another user's; what stands at
// the path is replaced by a whole capture or left as it was
// (capture/capture_file.h). 0 when the file was written; 1 otherwise, with
// the reason on `err`.
int RunCaptureCommand(const CaptureCommandOptions& options, std::FILE* out, std::FILE* err);

}  // namespace burnkit
