// The real program's `burnkit --capture` as a person runs it, for the tests
// of the command: the simulated manager as wnaspi32.dll in its working
// directory, a runtime directory of the test's own for the start lock, the
// real system calls, and the manager's trace file to tell what was sent.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "child_process.h"
#include "temp_directory.h"

namespace capturetest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr auto kTimeout = 120s;

struct Outcome {
  std::optional<int> exitCode;
  std::string output;  // standard output and error, in order
};

inline std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CaptureCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(runtime_.c_str(), 0700);
    fs::create_directory(program_);
    fs::copy_file(SIMULATED_ASPI_LIBRARY, program_ + "/wnaspi32.dll");
    std::ofstream(config_) << Read(fs::path(SIM_EXAMPLES_DIR) / "two_adapters.json");
  }

  // The program's whole command line after its own name, as it starts.
  std::vector<std::string> CommandLine(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
    argv.insert(argv.end(), runAs_.begin(), runAs_.end());
    argv.push_back(BURNKIT_PROGRAM);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  std::unique_ptr<testsupport::ChildProcess> Start(const std::vector<std::string>& arguments,
                                                   const std::string& workingDirectory = "") const {
    auto child = std::make_unique<testsupport::ChildProcess>(testsupport::ChildProcess::Options{
        CommandLine(arguments),
        {{"XDG_RUNTIME_DIR", runtime_},
         {"BURNKIT_SIM_CONFIG", config_},
         {"BURNKIT_SIM_TRACE", trace_},
         {"DISPLAY", std::nullopt},
         {"WAYLAND_DISPLAY", std::nullopt}},
        workingDirectory.empty() ? program_ : workingDirectory});
    child->CloseInput();
    return child;
  }

  Outcome Capture(const std::vector<std::string>& arguments, const std::string& workingDirectory = "",
                  std::chrono::milliseconds timeout = kTimeout) const {
    const auto child = Start(arguments, workingDirectory);
    Outcome outcome;
    while (auto line = child->ReadLine(timeout)) outcome.output += *line + "\n";
    outcome.exitCode = child->WaitForExit(timeout);
    return outcome;
  }

  // The commands the manager carried out, by name, from its trace file.
  std::vector<std::string> Executed() const {
    std::vector<std::string> commands;
    std::istringstream lines(Read(trace_));
    for (std::string line; std::getline(lines, line);) {
      const auto entry = nlohmann::json::parse(line);
      if (entry.at("kind") == "exec") commands.push_back(entry.at("command"));
    }
    return commands;
  }

  testsupport::TempDirectory dir_;
  std::string runtime_ = dir_ / "run";
  std::string program_ = dir_ / "program";
  std::string config_ = dir_ / "drives.json";
  std::string trace_ = dir_ / "trace.jsonl";
  std::string output_ = dir_ / "capture.json";
  // Put before the program: another user to run it as, a limit to run it under.
  std::vector<std::string> runAs_;
};

}  // namespace capturetest
