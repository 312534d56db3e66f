// burnkit --capture FILE as a person runs it: the real program, the simulated
// manager as wnaspi32.dll in its working directory, the real system calls. It
// says what it sends before it sends anything, sends the drives nothing but
// reads (the manager's own trace file says so), writes a file the simulator
// takes, and refuses, before any drive is asked, while another copy runs or
// when it has no manager or cannot write the file.
#include <map>
#include <string>
#include <vector>

#include "aspi/sim/simulator.h"
#include "capture_command_fixture.h"
#include "winapi/winapi.h"

namespace {

using namespace capturetest;

TEST_F(CaptureCommand, SaysWhatItSendsReadsTheDrivesAndWritesAFileTheSimulatorTakes) {
  const Outcome run = Capture({"--capture", output_});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The promise comes first, before the first drive is read.
  EXPECT_EQ(run.output.find("Burnkit capture: the drives are read through wnaspi32.dll in the current directory.\n"
                            "Only commands that read are sent"),
            0u)
      << run.output;
  EXPECT_LT(run.output.find("Nothing is written to a drive"), run.output.find("Reading the drive at"));
  EXPECT_NE(run.output.find("adapter 1, target 1: \"ZOV     DVD-SAFENL-207  BOOT\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Written to " + output_), std::string::npos);

  const std::vector<std::string> executed = Executed();
  EXPECT_FALSE(executed.empty());
  for (const std::string& command : executed) {
    EXPECT_TRUE(command == "inquiry" || command == "read_drive_info" || command == "read_identification" ||
                command == "read_settings_page" || command == "read_flash_size")
        << command << " reached a drive";
  }

  const std::string file = Read(output_);
  EXPECT_EQ(aspisim::Configure(file), "") << file;
  ASSERT_NE(aspisim::Drive(1, 5), nullptr);
  EXPECT_EQ(aspisim::Drive(1, 5)->Revision(), "DK72");
  aspisim::Reset();
}

// A drive that answers with GOOD but fewer bytes than asked: the program
// takes that for a failure, the person is told, and the file keeps it short.
TEST_F(CaptureCommand, TellsOfAnswersThatCameShortAndKeepsThemShort) {
  std::ofstream(config_) << R"({"adapters":[{"devices":[{"target":2,"faults":[)"
                            R"({"command":"read_settings_page","short_answer":100},)"
                            R"({"command":"read_identification","from_call":2,"calls":1,"status":"SS_ERR"}]}]}]})";
  const Outcome run = Capture({"--capture", output_});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("adapter 0, target 2: \"ZOV     DVD-RW VNL-207  DK70\", 9 commands read, 1 of them "
                            "failed, 1 answered short\n"),
            std::string::npos)
      << run.output;
  const auto device = nlohmann::json::parse(Read(output_)).at("adapters").at(0).at("devices").at(0);
  EXPECT_EQ(device.at("faults"), nlohmann::json::parse(R"([
    {"command": "read_identification", "from_call": 2, "status": "SS_ERR"},
    {"command": "read_settings_page", "from_call": 1, "short_answer": 100}])"))
      << device;
}

TEST_F(CaptureCommand, TakesItsOptionBeforeTheFileNameToo) {
  const Outcome run = Capture({"--keep-serial-numbers", "--capture", output_});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(aspisim::Configure(Read(output_)), "");
  aspisim::Reset();
}

TEST_F(CaptureCommand, RefusesWhileAnotherCopyHoldsTheStart) {
  const testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime_.c_str());
  const winapi::HANDLE lock = winapi::CreateMutexA(nullptr, winapi::FALSE, "zov_rembrick.single_instance");
  ASSERT_NE(lock, nullptr);
  const Outcome run = Capture({"--capture", output_});
  winapi::CloseHandle(lock);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("Burnkit is running or starting on this computer"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(trace_)) << "the manager was never loaded";
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(CaptureCommand, RefusesWithoutAManagerAndLeavesNoFile) {
  const std::string empty = dir_ / "empty";
  fs::create_directory(empty);
  const Outcome run = Capture({"--capture", output_}, empty);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("no ASPI manager could be loaded from wnaspi32.dll in the current directory"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(CaptureCommand, AFileThatCannotBeWrittenIsFoundBeforeAnyDriveIsAsked) {
  const Outcome run = Capture({"--capture", dir_ / "no such directory/capture.json"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find("burnkit: cannot write " + (dir_ / "no such directory/capture.json") +
                            ": No such file or directory"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(fs::exists(trace_));
}

TEST_F(CaptureCommand, NeedsAFileName) {
  const Outcome run = Capture({"--capture"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.output, "burnkit: --capture needs the name of the file to write.\n");
  EXPECT_FALSE(fs::exists(trace_));
}

TEST_F(CaptureCommand, IsNamedInTheHelp) {
  const Outcome run = Capture({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("burnkit --capture FILE [--keep-serial-numbers]"), std::string::npos) << run.output;
}

}  // namespace
