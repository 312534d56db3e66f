// The usb_drive program reads the simulator's configuration named on its
// command line only from a plain file (see config_file.h for whose rights it
// reads with). A pipe by that name is refused at once instead of holding the
// program until somebody writes to it.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_directory.h"

namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::optional<int> exitCode;
  std::string output;
};

// `usb_drive --count PATH`: parses the configuration and prints how many
// drives it has, without touching the machine's USB.
Outcome Count(const std::string& path) {
  testsupport::ChildProcess child({{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", USB_DRIVE_PROGRAM, "--count", path}, {}, ""});
  child.CloseInput();
  Outcome run;
  while (auto line = child.ReadLine(30s)) run.output += *line + "\n";
  run.exitCode = child.WaitForExit(30s);
  return run;
}

TEST(UsbDriveConfiguration, APlainFileIsReadAndAPipeOrDirectoryIsRefusedWithoutWaiting) {
  testsupport::TempDirectory dir;
  std::ofstream(dir / "two.json") << R"({"adapters": [{"devices": [{"target": 0}, {"target": 1}]}]})";
  ::mkfifo((dir / "pipe.json").c_str(), 0600);
  std::filesystem::create_directory(dir / "folder.json");

  const Outcome plain = Count(dir / "two.json");
  EXPECT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_EQ(plain.output, "2\n");
  for (const char* name : {"pipe.json", "folder.json"}) {
    SCOPED_TRACE(name);
    const Outcome refused = Count(dir / name);
    EXPECT_EQ(refused.exitCode, 1) << "ended by itself, with an error\n" << refused.output;
    EXPECT_EQ(refused.output, "usb_drive: " + (dir / name) + ": not a plain file\n");
  }
}

}  // namespace
