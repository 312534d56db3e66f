// Runs inside the virtual machine of the USB drive test, as root, and starts
// what the test runs as other users. Two forms:
//
//   usb_guest_run as UID GID -- PROGRAM ARGS...
//       drops root (supplementary groups: GID only) and executes the program;
//   usb_guest_run drive UID GID DIRECTORY LIMIT_S [--step TRIGGER=KEYS]...
//                 [--during TRIGGER|DELAY_MS|SHELL_COMMAND] -- PROGRAM ARGS...
//       runs the program as that user in DIRECTORY on a pseudo-terminal, as a
//       person at a terminal would: reads what it draws, answers each message
//       box and presses keys when the next step's trigger text appears, and
//       runs a command (as root) a while after a trigger. Prints, one line
//       each: the screen's lines (SCREEN), every message box (BOX), each step
//       taken (STEP), the program's processor time twice a second (CPU), and
//       at the end its exit status and times (END). A box that no step
//       foresaw gets No or OK and is reported (UNSCRIPTED). The test on the
//       host judges the lines.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

long long MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool DropRoot(uid_t uid, gid_t gid) {
  const gid_t groups[] = {gid};
  return ::setgroups(1, groups) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::getuid() == uid;
}

// The program's processor time so far, in clock ticks (user and system).
long long CpuTicks(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Fields after the command name: state is field 3; utime and stime are 14 and 15.
  std::vector<std::string> fields;
  std::size_t at = close + 2;
  while (at < stat.size()) {
    const auto space = stat.find(' ', at);
    fields.push_back(stat.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  if (fields.size() < 13) return -1;
  return std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
}

struct Step {
  std::string trigger;
  std::string keys;
};

struct During {
  std::string trigger;
  long long delayMs = 0;
  std::string command;
  long long dueMs = -1;
  bool started = false;
};

// The screen without its control sequences (CSI ... letter, and lone ESC x).
class Cleaner {
 public:
  // Feeds output; calls line(text) for every line completed by CR or LF.
  template <class F>
  void Feed(const char* data, std::size_t size, F line) {
    for (std::size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (state_ == 1) {
        state_ = c == '[' ? 2 : 0;
        continue;
      }
      if (state_ == 2) {
        if (c >= 0x40 && c <= 0x7E) state_ = 0;
        continue;
      }
      if (c == 0x1B) {
        state_ = 1;
      } else if (c == '\r' || c == '\n') {
        if (!current_.empty()) line(current_);
        current_.clear();
      } else if (c == '\a') {
      } else {
        current_ += c;
      }
    }
  }

 private:
  int state_ = 0;
  std::string current_;
};

int As(int argc, char** argv) {
  if (argc < 6 || std::strcmp(argv[4], "--") != 0) return 2;
  if (!DropRoot(static_cast<uid_t>(std::atoi(argv[2])), static_cast<gid_t>(std::atoi(argv[3])))) {
    std::perror("usb_guest_run: dropping root");
    return 3;
  }
  ::execv(argv[5], argv + 5);
  std::perror("usb_guest_run: exec");
  return 4;
}

int Drive(int argc, char** argv) {
  if (argc < 7) return 2;
  const uid_t uid = static_cast<uid_t>(std::atoi(argv[2]));
  const gid_t gid = static_cast<gid_t>(std::atoi(argv[3]));
  const std::string directory = argv[4];
  const long long limitMs = std::atoll(argv[5]) * 1000;
  std::vector<Step> steps;
  std::vector<During> durings;
  int i = 6;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return 2;
    const std::string value = argv[++i];
    if (option == "--step") {
      const auto equals = value.rfind('=');
      std::string keys = value.substr(equals + 1);
      if (keys == "ENTER") keys = "\r";
      steps.push_back({value.substr(0, equals), keys});
    } else if (option == "--during") {
      const auto first = value.find('|');
      const auto second = value.find('|', first + 1);
      durings.push_back({value.substr(0, first), std::atoll(value.substr(first + 1, second - first - 1).c_str()),
                         value.substr(second + 1)});
    }
  }
  if (i >= argc - 1) return 2;
  char** program = argv + i + 1;

  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  int master = -1;
  const long long startMs = MonotonicMs();
  const pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("usb_guest_run: forkpty");
    return 3;
  }
  if (child == 0) {
    if (::chdir(directory.c_str()) != 0 || !DropRoot(uid, gid)) {
      std::perror("usb_guest_run: child");
      ::_exit(127);
    }
    ::execv(program[0], program);
    std::perror("usb_guest_run: exec");
    ::_exit(127);
  }

  std::size_t next = 0;
  std::vector<std::string> box;
  bool inBox = false;
  long long lastCpuMs = 0;
  std::string lastLine;
  Cleaner cleaner;
  std::vector<pid_t> helpers;
  auto send = [&](const std::string& keys) { (void)!::write(master, keys.data(), keys.size()); };
  auto onLine = [&](const std::string& line) {
    if (line == lastLine) return;
    lastLine = line;
    std::printf("SCREEN %s\n", line.c_str());
    const long long now = MonotonicMs() - startMs;
    for (During& during : durings) {
      if (during.dueMs < 0 && line.find(during.trigger) != std::string::npos) during.dueMs = now + during.delayMs;
    }
    if (line.rfind("-- ", 0) == 0) {
      inBox = true;
      box.assign(1, line);
      return;
    }
    if (inBox && line.rfind("Answer: ", 0) == 0) {
      inBox = false;
      std::string text;
      for (std::size_t k = 1; k < box.size(); ++k) text += (k > 1 ? "\\n" : "") + box[k];
      std::printf("BOX %lld %s|%s\n", now, box[0].c_str(), text.c_str());
      const bool yesNo = line.find("y Yes") != std::string::npos;
      if (next < steps.size() && text.find(steps[next].trigger) != std::string::npos) {
        std::printf("STEP %zu %lld %s\n", next, now, steps[next].trigger.c_str());
        send(steps[next].keys);
        ++next;
      } else {
        std::printf("UNSCRIPTED %s\n", text.c_str());
        send(yesNo ? "n" : "\r");
      }
      return;
    }
    if (inBox) {
      box.push_back(line);
      return;
    }
    if (next < steps.size() && line.find(steps[next].trigger) != std::string::npos) {
      std::printf("STEP %zu %lld %s\n", next, now, steps[next].trigger.c_str());
      send(steps[next].keys);
      ++next;
    }
  };

  int status = 0;
  bool ended = false;
  bool timedOut = false;
  while (!ended) {
    pollfd poller{master, POLLIN, 0};
    const int ready = ::poll(&poller, 1, 100);
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) cleaner.Feed(buffer, static_cast<std::size_t>(n), onLine);
    }
    const long long now = MonotonicMs() - startMs;
    if (now - lastCpuMs >= 500) {
      lastCpuMs = now;
      std::printf("CPU %lld %lld\n", MonotonicMs(), CpuTicks(child));
    }
    for (During& during : durings) {
      if (during.started || during.dueMs < 0 || now < during.dueMs) continue;
      during.started = true;
      std::printf("DURING %lld %s\n", now, during.command.c_str());
      std::fflush(stdout);
      const pid_t helper = ::fork();
      if (helper == 0) {
        ::execl("/bin/sh", "sh", "-c", during.command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (helper > 0) helpers.push_back(helper);
    }
    if (!timedOut && now > limitMs) {
      timedOut = true;
      std::printf("TIMEOUT %lld\n", now);
      ::kill(child, SIGKILL);
    }
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) {
      // Whatever the program still wrote.
      char buffer[4096];
      ssize_t n;
      ::fcntl(master, F_SETFL, O_NONBLOCK);
      while ((n = ::read(master, buffer, sizeof buffer)) > 0) cleaner.Feed(buffer, static_cast<std::size_t>(n), onLine);
      cleaner.Feed("\n", 1, onLine);
      ended = true;
    }
    std::fflush(stdout);
  }
  for (pid_t helper : helpers) ::waitpid(helper, nullptr, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("END exit=%d wall_ms=%lld steps=%zu/%zu\n", code, MonotonicMs() - startMs, next, steps.size());
  std::fflush(stdout);
  ::close(master);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 2 && std::strcmp(argv[1], "as") == 0) return As(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "drive") == 0) return Drive(argc, argv);
  std::fprintf(stderr, "usage: usb_guest_run as UID GID -- PROGRAM ... | drive UID GID DIR LIMIT_S [--step T=K]... "
                       "[--during T|MS|CMD]... -- PROGRAM ...\n");
  return 2;
}
