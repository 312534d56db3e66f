/*
 * Runs a program under forkpty and collects what it writes to the terminal into screen_, and
 * optionally its standard output through a pipe into piped_. Pump is the one reader: it polls the
 * terminal master, the pipe and a pidfd, appends output, closes a descriptor at its end and reaps
 * the child once the pidfd turns readable. The waits loop on Pump until a text appears, the
 * process is reaped with both streams closed, or a deadline passes. The destructor kills and reaps
 * a child nobody waited for, then closes what is still open.
 */
#include "pty_process.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace terminaltest {

namespace {

using Clock = std::chrono::steady_clock;

// Starts from this process's environment, drops entries without '=', then applies the changes: a
// value replaces, nullopt removes. For {"TERM": "dumb", "HOME": nullopt}, TERM becomes dumb and
// HOME is gone; the map yields the result sorted by name.
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
  return result;
}

// Appends what `fd` has now; false at its end.
bool Drain(int fd, std::string& into) {
  char chunk[4096];
  // One read per call, so a descriptor poll reported ready never blocks here; the rest comes on a
  // later poll. Zero bytes, at end of file, returns false.
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) {
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // EIO: the terminal's other side is closed, the program is gone.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

}  // namespace

PtyProcess::PtyProcess(const Options& options) {
  // Everything the child needs is prepared before the fork.
  std::vector<std::string> env = Environment(options.env);
  // envp and argv point into env and args, so both vectors must stay alive until execve in the
  // child.
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  if (options.outputToPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe: " << std::strerror(errno);

  // The child starts on a terminal of 100 columns by 30 rows.
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 100;
  pid_ = ::forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    // Exit code 126 means the directory change failed and 127 that execve failed; WaitForExit
    // reports either.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    if (pipeFds[1] >= 0) ::dup2(pipeFds[1], STDOUT_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent drops its write end, or the pipe would never reach end of file and Pump would keep
  // it open.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  pipe_ = pipeFds[0];
  if (pid_ < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return;
  }
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  // On failure this is -1, which poll skips, so Pump then gets no signal when the process ends.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

PtyProcess::~PtyProcess() {
  // Without the kill and the blocking reap, a child still running would outlive the test.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    Reap(true);
  }
  for (int fd : {master_, pipe_, pidFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void PtyProcess::Resize(int columns, int rows) {
  winsize size{};
  // Values above 65535 are cut by the casts.
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
}

void PtyProcess::Type(std::string_view keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    const ssize_t n = ::write(master_, keys.data() + done, keys.size() - done);
    // A write cut short by a signal is retried; any other failure drops the remaining keys.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "typing at the terminal failed: " << std::strerror(errno);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void PtyProcess::Reap(bool block) {
  if (reaped_ || pid_ <= 0) return;
  rusage usage{};
  // With WNOHANG this returns 0 while the child runs, and reaped_ stays false. cpu_ adds user and
  // system time: 1 s 700000 us plus 0 s 500000 us gives 2.2 s.
  const pid_t done = ::wait4(pid_, &status_, block ? 0 : WNOHANG, &usage);
  if (done != pid_) return;
  reaped_ = true;
  cpu_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

bool PtyProcess::Pump(std::chrono::milliseconds timeout) {
  if (master_ < 0 && pipe_ < 0 && reaped_) return false;
  // After the reap the pidfd is left out, since it would stay readable and make every poll return
  // at once.
  pollfd fds[3] = {{master_, POLLIN, 0}, {pipe_, POLLIN, 0}, {reaped_ ? -1 : pidFd_, POLLIN, 0}};
  const int ready = ::poll(fds, 3, static_cast<int>(timeout.count()));
  // A time-out or an interrupted poll still means more may come; any other poll failure returns
  // false.
  if (ready <= 0) return ready == 0 || errno == EINTR;
  bool more = false;
  if (fds[0].revents != 0) {
    if (Drain(master_, screen_)) {
      more = true;
    } else {
      ::close(master_);
      master_ = -1;
    }
  }
  if (fds[1].revents != 0) {
    if (Drain(pipe_, piped_)) {
      more = true;
    } else {
      ::close(pipe_);
      pipe_ = -1;
    }
  }
  // A readable pidfd means the child has ended, so this blocking wait returns at once.
  if (fds[2].revents != 0) Reap(true);
  return more || master_ >= 0 || pipe_ >= 0 || !reaped_;
}

std::optional<std::size_t> PtyProcess::WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                                               std::size_t from) {
  return WaitIn(screen_, text, timeout, from);
}

std::optional<std::pair<std::size_t, std::size_t>> PtyProcess::WaitForAny(const std::vector<std::string>& texts,
                                                                          std::chrono::milliseconds timeout,
                                                                          std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    std::optional<std::pair<std::size_t, std::size_t>> first;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::size_t found = screen_.find(texts[i], std::min(from, screen_.size()));
      // The start of the current best is its end minus its text's length; a later text wins only
      // if it starts strictly earlier. For {"ab","b"} in "xab", "ab" starts at 1 and "b" at 2, so
      // index 0 wins with end 3.
      if (found != std::string::npos && (!first || found < first->second - texts[first->first].size())) {
        first = std::make_pair(i, found + texts[i].size());
      }
    }
    if (first) return first;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!Pump(left) && master_ < 0 && pipe_ < 0) return std::nullopt;
  }
}

std::optional<std::size_t> PtyProcess::WaitForPiped(const std::string& text, std::chrono::milliseconds timeout,
                                                    std::size_t from) {
  return WaitIn(piped_, text, timeout, from);
}

std::optional<std::size_t> PtyProcess::WaitIn(const std::string& output, const std::string& text,
                                              std::chrono::milliseconds timeout, std::size_t from) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Clamping lets a `from` past the current output wait for text that arrives later.
    const std::size_t found = output.find(text, std::min(from, output.size()));
    if (found != std::string::npos) return found + text.size();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!Pump(left) && master_ < 0 && pipe_ < 0) return std::nullopt;
  }
}

std::optional<int> PtyProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The output is read to its end as well: a program blocked on a full
  // terminal would never end.
  while (!reaped_ || master_ >= 0 || pipe_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    Pump(left);
    // Once the process is gone, whatever is left in the terminal comes at once.
    if (reaped_ && master_ >= 0) {
      pollfd rest{master_, POLLIN, 0};
      if (::poll(&rest, 1, 0) <= 0 || !Drain(master_, screen_)) {
        ::close(master_);
        master_ = -1;
      }
    }
  }
  // A child ended by a signal gives nullopt, as does a deadline that passed before the reap.
  if (!reaped_ || !WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

}  // namespace terminaltest
