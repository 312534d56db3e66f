// Where the capture is written. The file is often named in a place other
// users reach (/tmp, a shared directory), and a person may name by mistake
// something that is no capture at all (~/notes.json, /dev/null). So nothing
// that stands at that name is ever opened, emptied or removed: the capture is
// written to a new file of its own beside it and renamed over the name only
// once it is whole. A failure leaves the name as it was and removes only the
// new file.
#pragma once

#include <string>
#include <string_view>

namespace burnkit::capture {

// Why the capture may not be written to `path`, for one line after
// "cannot write <path>: "; empty when it may. A name where nothing stands is
// fine; so is a regular file of this user, which the capture replaces. A
// symbolic link (wherever it leads), anything that is not a regular file (a
// pipe, a device, a directory) and a file of another user are refused.
std::string RefusalToReplace(const std::string& path);

// A new file beside `path` that takes its name once it holds the whole
// capture. Removed again, and `path` left alone, unless Install succeeds.
class ReplacementFile {
 public:
  explicit ReplacementFile(std::string path);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Makes the new file (never an existing one, never through a link). Empty
  // on success; otherwise what went wrong, for "cannot write <path>: ".
  std::string Create();
  // Writes `text` whole, makes it last on the disk and renames it over the
  // name. Empty on success; otherwise what went wrong, and the name is as it
  // was.
  std::string Install(std::string_view text);

  // The new file's own name while it exists (for tests and the signal
  // handler); empty otherwise.
  const std::string& TemporaryPath() const { return temporary_; }

 private:
  void Discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
};

// While it lives, an interrupt, hang-up or termination (Ctrl-C while a drive
// that does not answer holds the capture) removes `file`'s new file before
// the process ends as the signal would end it. One at a time.
class RemoveOnInterrupt {
 public:
  explicit RemoveOnInterrupt(const ReplacementFile& file);
  ~RemoveOnInterrupt();
  RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
  RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace burnkit::capture
