// Another process for tests that need two: started with posix_spawn, with its
// standard output readable line by line, waited for with a bound, and killed
// and reaped by its own pid if the test ends before it does.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> argv;                             // argv[0] is the program's path
    std::map<std::string, std::optional<std::string>> env;    // set, or unset with nullopt
    std::string workingDirectory;                             // empty: the test's own
  };

  // Starts the child; a failure to start fails the test that asked.
  explicit ChildProcess(const Options& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // The next line the child writes (without its line feed); empty when it
  // ends its output or the time-out passes first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Closes the child's standard input: children that hold something until
  // told to let go watch for that.
  void CloseInput();
  // The exit code once the child has ended; empty when it is still running at
  // the time-out, or was ended by a signal.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  bool Running();
  void Signal(int signal);

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
};

// Polls `condition` until it holds or `timeout` passes; true when it held.
template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout);

void PauseBriefly();  // the interval between two polls

template <class Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    PauseBriefly();
  }
}

}  // namespace testsupport
