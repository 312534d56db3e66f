// A program run in a pseudo-terminal of the test's own, as a person runs it
// in a terminal window: the test types keys into it and reads what it draws.
// Its standard output can go to a pipe instead, while its keys still come
// from the terminal. Waits are bounded and never sleep: they block in poll on
// the terminal, the pipe and the process itself.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace terminaltest {

class PtyProcess {
 public:
  struct Options {
    std::vector<std::string> argv;                           // argv[0] is the program's path
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
    std::string workingDirectory;                            // empty: the test's own
    bool outputToPipe = false;                               // standard output into a pipe
  };

  explicit PtyProcess(const Options& options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Types the bytes as keys at the terminal.
  void Type(std::string_view keys);
  // Gives the terminal another size, as a person dragging its window does:
  // the program receives SIGWINCH.
  void Resize(int columns, int rows);
  // Reads until `text` appears in what the terminal shows after `from` (an
  // offset into Screen()), or the time-out passes. The offset just past the
  // text, or nullopt.
  std::optional<std::size_t> WaitFor(const std::string& text, std::chrono::milliseconds timeout,
                                     std::size_t from = 0);
  // Waits for whichever of `texts` appears first after `from`: its index and
  // the offset just past it, or nullopt.
  std::optional<std::pair<std::size_t, std::size_t>> WaitForAny(const std::vector<std::string>& texts,
                                                                std::chrono::milliseconds timeout,
                                                                std::size_t from = 0);
  // The same for what arrives in the pipe (outputToPipe).
  std::optional<std::size_t> WaitForPiped(const std::string& text, std::chrono::milliseconds timeout,
                                          std::size_t from = 0);
  // Everything the program wrote to the terminal so far, escape sequences and all.
  const std::string& Screen() const { return screen_; }
  // Everything written into the pipe so far (outputToPipe).
  const std::string& Piped() const { return piped_; }
  // Reads on until the process ends; its exit code, or nullopt when it is
  // still running at the time-out or was ended by a signal.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  // The CPU time the process used, once it has ended.
  std::chrono::microseconds CpuTime() const { return cpu_; }

 private:
  // Waits up to `timeout` for output or the end of the process; false when
  // nothing more can come.
  bool Pump(std::chrono::milliseconds timeout);
  std::optional<std::size_t> WaitIn(const std::string& output, const std::string& text,
                                    std::chrono::milliseconds timeout, std::size_t from);
  void Reap(bool block);

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int master_ = -1;
  int pipe_ = -1;
  std::string screen_;
  std::string piped_;
  bool reaped_ = false;
  int status_ = 0;
  std::chrono::microseconds cpu_{0};
};

}  // namespace terminaltest
