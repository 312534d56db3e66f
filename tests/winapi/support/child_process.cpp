/*
 * Implements ChildProcess. The constructor spawns the program with one pipe to its standard input
 * and one from its standard output. ReadLine buffers output in pending_ and hands it out one line
 * at a time. WaitForExit, Running and the destructor share reaped_ and status_, so the child is
 * waited for at most once, and Signal never sends to a pid that has already been reaped.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// Environment copies this process's variables from environ as the base of the child's environment.
extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Clamping to 0 matters: a negative timeout would make poll wait forever, while 0 makes it return
// at once.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Returns a sorted list of NAME=value entries. An entry without '=' is dropped, and changes
// override inherited values, with nullopt removing a variable.
std::vector<std::string> Environment(const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : variables) list.push_back(name + "=" + value);
  return list;
}

// The pointers point into texts, so texts must outlive them and must not grow. The final nullptr
// ends the list, as posix_spawn needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void PauseBriefly() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

ChildProcess::ChildProcess(const Options& options) {
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps the child from inheriting the parent's pipe ends. Without it, the child would
  // hold the write end of its own input, and CloseInput would never bring it end of file. On
  // failure, pid_ stays -1 and started() is false.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  if (!options.workingDirectory.empty()) {
    // addchdir_np is a GNU extension of posix_spawn.
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }
  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = Environment(options.env);
  auto argvPointers = Pointers(argv);
  auto envPointers = Pointers(env);
  // posix_spawn takes argv[0] as the path and does no PATH search; at(0) throws when argv is
  // empty.
  const int error = ::posix_spawn(&pid_, argv.at(0).c_str(), &actions, nullptr, argvPointers.data(),
                                  envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  input_ = toChild[1];
  output_ = fromChild[0];
  if (error != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(error);
    return;
  }
  // When pidfd_open fails, pidFd_ is -1 and WaitForExit falls back to polling waitpid.
  pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

ChildProcess::~ChildProcess() {
  // Killing and then reaping leaves no zombie when a test ends before its child does.
  if (started() && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
  for (int fd : {pidFd_, input_, output_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Lines already in the buffer come first, so several lines arriving in one read are returned
    // one per call.
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (output_ < 0) return std::nullopt;
    pollfd entry{output_, POLLIN, 0};
    // The remaining time is recomputed on each pass, so retries after EINTR do not stretch the
    // overall bound.
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready == 0) return std::nullopt;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    char chunk[512];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    // On end of file, a partial line with no line feed stays in pending_ and is never returned.
    if (n <= 0) return std::nullopt;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

void ChildProcess::CloseInput() {
  // Calling this again is harmless, because input_ is -1 after the first call.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  if (!started()) return std::nullopt;
  if (!reaped_) {
    if (pidFd_ >= 0) {
      // The pidfd becomes readable once the child exits. After the poll, a WNOHANG waitpid decides
      // the outcome: it returns 0 at the time-out, which gives nullopt.
      pollfd entry{pidFd_, POLLIN, 0};
      const auto deadline = Clock::now() + timeout;
      while (::poll(&entry, 1, MillisecondsLeft(deadline)) < 0 && errno == EINTR) {
      }
      if (::waitpid(pid_, &status_, WNOHANG) != pid_) return std::nullopt;
    } else if (!WaitUntil([&] { return ::waitpid(pid_, &status_, WNOHANG) == pid_; }, timeout)) {
      return std::nullopt;
    }
    reaped_ = true;
  }
  // A child ended by a signal still counts as reaped, but it has no exit code to return.
  if (!WIFEXITED(status_)) return std::nullopt;
  return WEXITSTATUS(status_);
}

bool ChildProcess::Running() {
  if (!started() || reaped_) return false;
  // Reaping here is a side effect: once it succeeds, WaitForExit returns the saved status without
  // waiting again.
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

void ChildProcess::Signal(int signal) {
  // No signal is sent after reaping, because the pid may by then belong to another process.
  if (started() && !reaped_) ::kill(pid_, signal);
}

}  // namespace testsupport
