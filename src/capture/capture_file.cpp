#include "capture/capture_file.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace burnkit::capture {
namespace {

// The new file's name while a signal may come: the handler can only read a
// fixed buffer. Empty (first byte zero) when there is nothing to remove.
char interruptPath[PATH_MAX + 1];
volatile std::sig_atomic_t interruptArmed = 0;
constexpr std::array<int, 3> kInterrupts = {SIGINT, SIGHUP, SIGTERM};
struct sigaction previousActions[kInterrupts.size()];

extern "C" void RemoveAndEnd(int signal) {
  if (interruptArmed != 0) ::unlink(interruptPath);
  // Ends the process as the signal would have, so that a shell sees it.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Holds the interrupts back while the new file changes its state (renamed
// into place, or removed), so that the handler never removes a name the file
// no longer has.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : kInterrupts) sigaddset(&held, signal);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~InterruptsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t previous_;
};

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kLetters[source() % (sizeof kLetters - 1)];
  return suffix;
}

bool WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// The rename is on the disk only once its directory is: a power cut right
// after the capture ends must not bring the old file back. Best effort: some
// file systems cannot sync a directory, and the capture is written already.
void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string RefusalToReplace(const std::string& path) {
  struct stat standing {};
  if (::lstat(path.c_str(), &standing) != 0) {
    // Nothing there yet: the capture makes it. Any other failure (a
    // directory on the way that is missing or closed) is said as it is.
    return errno == ENOENT ? std::string() : std::string(std::strerror(errno));
  }
  // A link is refused wherever it leads: in a shared directory another user
  // may have put it there, to have this user's (or root's) file written over.
  if (S_ISLNK(standing.st_mode)) return "it is a symbolic link, which is not followed";
  if (S_ISDIR(standing.st_mode)) return "it is a directory, not a regular file";
  if (S_ISFIFO(standing.st_mode)) return "it is a named pipe, not a regular file";
  if (S_ISCHR(standing.st_mode) || S_ISBLK(standing.st_mode)) return "it is a device, not a regular file";
  if (!S_ISREG(standing.st_mode)) return "it is not a regular file";
  if (standing.st_uid != ::geteuid())
    return "it belongs to user " + std::to_string(standing.st_uid) + ", not to you";
  return {};
}

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Discard() {
  const InterruptsHeld held;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  interruptArmed = 0;
}

std::string ReplacementFile::Create() {
  const std::string directory = DirectoryOf(path_);
  // The file that is replaced keeps its permissions; a new one gets the
  // user's usual ones (0666 less the umask).
  struct stat standing {};
  const bool replaces = ::lstat(path_.c_str(), &standing) == 0 && S_ISREG(standing.st_mode);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = directory + "/.burnkit-capture-" + RandomSuffix();
    if (candidate.size() > PATH_MAX) return std::strerror(ENAMETOOLONG);
    // O_EXCL: a name that exists is never taken over, whatever stands there
    // (a link planted under the very name is not followed either).
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return std::strerror(errno);
    fd_ = fd;
    temporary_ = candidate;
    if (replaces) ::fchmod(fd_, standing.st_mode & 0777);
    return {};
  }
  return "no new file could be made beside it";
}

std::string ReplacementFile::Install(std::string_view text) {
  if (fd_ < 0) return "the new file was not made";
  std::string problem;
  if (!WriteWhole(fd_, text) || ::fsync(fd_) != 0) problem = std::strerror(errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && problem.empty()) problem = std::strerror(errno);
  // Looked at again just before it is replaced: something else may have been
  // put under the name while the drives were read.
  if (problem.empty()) problem = RefusalToReplace(path_);
  if (!problem.empty()) {
    Discard();
    return problem;
  }
  const InterruptsHeld held;
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    problem = std::strerror(errno);
    Discard();
    return problem;
  }
  temporary_.clear();
  interruptArmed = 0;
  SyncDirectory(DirectoryOf(path_));
  return {};
}

RemoveOnInterrupt::RemoveOnInterrupt(const ReplacementFile& file) {
  const InterruptsHeld held;
  const std::string& path = file.TemporaryPath();
  if (path.empty() || path.size() > PATH_MAX) return;
  std::memcpy(interruptPath, path.c_str(), path.size() + 1);
  interruptArmed = 1;
  installed_ = true;
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    ::sigaction(kInterrupts[i], nullptr, &previousActions[i]);
    // A signal the caller ignores (nohup) stays ignored.
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    struct sigaction removing {};
    removing.sa_handler = RemoveAndEnd;
    sigemptyset(&removing.sa_mask);
    ::sigaction(kInterrupts[i], &removing, nullptr);
  }
}

RemoveOnInterrupt::~RemoveOnInterrupt() {
  if (!installed_) return;
  const InterruptsHeld held;
  for (std::size_t i = 0; i < kInterrupts.size(); ++i) {
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kInterrupts[i], &previousActions[i], nullptr);
  }
  interruptArmed = 0;
}

}  // namespace burnkit::capture
