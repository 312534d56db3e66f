/*
 * Helpers for the installation tests: they install the build into a prefix, run commands to their
 * end and read back what was installed. RunToEnd wraps each command in /bin/sh so the umask is set
 * and standard error joins the output, then collects lines until the child closes them.
 * ExecArguments parses an Exec value in two passes: first the string escapes, then the Exec
 * quoting and field codes. The Installed fixture installs into its prefix and creates the runtime,
 * sysfs and dev directories that Environment points the program at.
 */
#include "install_fixture.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "child_process.h"

namespace installtest {

Outcome RunToEnd(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& workingDirectory, const std::string& umask) {
  // The shell sets the umask from $1, shifts it away and execs the remaining arguments in its
  // place; "sh" fills $0. An empty umask becomes 022.
  argv.insert(argv.begin(), {"/bin/sh", "-c", "umask \"$1\"; shift; exec \"$@\" 2>&1", "sh",
                             umask.empty() ? "022" : umask});
  testsupport::ChildProcess child({argv, env, workingDirectory});
  // Closed input means any question the command asks reads end of file at once.
  child.CloseInput();
  Outcome outcome;
  while (auto line = child.ReadLine(kTimeout)) outcome.output += *line + "\n";
  outcome.exitCode = child.WaitForExit(kTimeout);
  return outcome;
}

Outcome Install(const std::string& prefix, const std::string& umask) {
  return RunToEnd({CMAKE_COMMAND, "--install", BURNKIT_BUILD_DIR, "--prefix", prefix}, {}, "", umask);
}

bool Executable(const fs::path& path) {
  struct stat info {};
  // Only a regular file with the execute bit for others counts: a file with mode 0750 gives false.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH) != 0;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string DesktopValue(const fs::path& desktopFile, const std::string& key) {
  std::istringstream lines(Read(desktopFile));
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 tests for a prefix, and the first matching line wins. A missing key and
    // an empty value both give "".
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

std::optional<std::vector<std::string>> ExecArguments(const std::string& value) {
  // The escapes of every string value.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text += value[i];
      continue;
    }
    // A backslash at the very end of the value is rejected.
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      default: return std::nullopt;
    }
  }
  // The Exec key's own quoting.
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i == text.size()) return std::nullopt;  // no closing quote
        if (text[i] == '"') break;
        if (text[i] == '\\') {
          if (++i == text.size()) return std::nullopt;
          // Inside quotes, a backslash may only precede ", `, $ or \.
          if (std::string("\"`$\\").find(text[i]) == std::string::npos) return std::nullopt;
        } else if (std::string("`$").find(text[i]) != std::string::npos) {
          return std::nullopt;  // must be escaped inside quotes
        }
        argument += text[i];
      }
      ++i;
      // A closing quote must end the argument: "a"b is rejected.
      if (i < text.size() && text[i] != ' ') return std::nullopt;
    } else {
      for (; i < text.size() && text[i] != ' '; ++i) {
        // Reserved characters need quotes.
        if (std::string("\t\n\"'\\><~|&;$*?#()`").find(text[i]) != std::string::npos) return std::nullopt;
        argument += text[i];
      }
    }
    // Field codes: %% is a percent sign; the others stand for files and
    // names the menu fills in, which this entry does not use.
    std::string expanded;
    // For example, 100%% becomes 100%, while %f or a trailing % rejects the value.
    for (std::size_t k = 0; k < argument.size(); ++k) {
      if (argument[k] != '%') {
        expanded += argument[k];
      } else if (k + 1 < argument.size() && argument[k + 1] == '%') {
        expanded += '%';
        ++k;
      } else {
        return std::nullopt;
      }
    }
    arguments.push_back(expanded);
  }
  return arguments;
}

void Installed::SetUp() {
  const Outcome install = Install(prefix_);
  ASSERT_EQ(install.exitCode, 0) << install.output;
  ::mkdir(runtime_.c_str(), 0700);
  fs::create_directories(sysfs_);
  fs::create_directories(dev_);
}

std::map<std::string, std::optional<std::string>> Installed::Environment() const {
  return {{"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", std::nullopt},
          {"XDG_RUNTIME_DIR", runtime_},
          {"BURNKIT_SIM_TRACE", trace_},
          {"BURNKIT_SG_TRACE", sgTrace_},
          {"BURNKIT_SG_SYSFS_ROOT", sysfs_},
          {"BURNKIT_SG_DEV_ROOT", dev_},
          {"BURNKIT_TEST_LOAD_MARKER", marker_},
          {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus-here")}};
}

void Installed::PlaceMarkingManager() {
  // Overwriting lets the file replace the manager that was already installed at that path.
  fs::copy_file(LOAD_MARKER_LIBRARY, prefix_ + "/lib/burnkit/sg/wnaspi32.dll", fs::copy_options::overwrite_existing);
}

void Installed::PlaceSimulatorAsRealDriveManager() {
  fs::copy_file(prefix_ + "/lib/burnkit/sim/wnaspi32.dll", prefix_ + "/lib/burnkit/sg/wnaspi32.dll",
                fs::copy_options::overwrite_existing);
}

}  // namespace installtest
