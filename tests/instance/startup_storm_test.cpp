// Many real copies of the program against each other: a storm of copies
// started at the same moment leaves exactly one running, and a first copy
// killed at any moment of its start-up never stops the next start.
//
// BURNKIT_STORM_ROUNDS sets how often the storm is repeated (3 by default, to
// keep the suite short on two cores; 20 for the full measurement), and
// BURNKIT_STORM_SEED the seed that picks the moments of the kills.
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <sys/stat.h>

#include "instance_fixture.h"
#include "winapi/object_names.h"
#include "winapi/window_client.h"

namespace instancetest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStormCopies = 100;
constexpr int kDefaultRounds = 3;
constexpr unsigned kDefaultSeed = 20261213;
// Every copy but one has ended this long after they were let go at once. Each
// copy decides within kHandOverBudget of its own start; what takes the time is
// a hundred processes starting the toolkit under the sanitizers on two cores
// (about 30 s measured), so the bound leaves room for a busy machine.
constexpr auto kStormBound = 150s;

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

class StartupStormTest : public InstanceTest {
 protected:
  // A working directory with the simulated manager beside the program, so
  // that a copy that goes on runs the real start-up.
  std::string DirectoryWithManager(const std::string& name) {
    const std::string directory = WorkingDirectory(name);
    std::filesystem::copy_file(SIMULATED_ASPI_LIBRARY, directory + "/wnaspi32.dll",
                               std::filesystem::copy_options::overwrite_existing);
    return directory;
  }

  // A copy of the program that waits at a gate (its standard input) before it
  // becomes the program: the shell says it is there, and execs the program
  // under the same pid once the test closes its input.
  std::unique_ptr<testsupport::ChildProcess> StartAtGate(const std::string& directory, const std::string& trace) {
    return Start({"/bin/sh", "-c", "echo at-gate; read gate; exec \"$0\"", BURNKIT_PROGRAM}, directory,
                 {{"BURNKIT_SIM_TRACE", trace}});
  }

  std::unique_ptr<testsupport::ChildProcess> StartCopy(const std::string& directory, const std::string& trace) {
    return Start({BURNKIT_PROGRAM}, directory, {{"BURNKIT_SIM_TRACE", trace}});
  }
};

struct RoundFigures {
  double allButOneEnded = 0;  // seconds from the gate to the last loser's end
  double firstEnded = 0;
  int handedOver = 0;  // raises the winner counted
};

TEST_F(StartupStormTest, AHundredCopiesStartedTogetherLeaveExactlyOneRunning) {
  const int rounds = EnvironmentNumber("BURNKIT_STORM_ROUNDS", kDefaultRounds);
  const std::string directory = DirectoryWithManager("storm");
  std::vector<RoundFigures> figures;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    std::vector<std::unique_ptr<testsupport::ChildProcess>> copies;
    std::vector<std::string> traces;
    for (int i = 0; i < kStormCopies; ++i) {
      traces.push_back(root / ("round" + std::to_string(round) + "-copy" + std::to_string(i) + ".trace"));
      copies.push_back(StartAtGate(directory, traces.back()));
    }
    for (auto& copy : copies) ASSERT_EQ(copy->ReadLine(kStartTimeout), "at-gate");

    const auto gate = Clock::now();
    for (auto& copy : copies) copy->CloseInput();

    // Who has ended, and when, until one is left (or the bound passes).
    std::vector<std::optional<Clock::time_point>> ended(copies.size());
    int left = kStormCopies;
    testsupport::WaitUntil(
        [&] {
          for (std::size_t i = 0; i < copies.size(); ++i) {
            if (!ended[i] && !copies[i]->Running()) {
              ended[i] = Clock::now();
              --left;
            }
          }
          return left <= 1;
        },
        kStormBound);
    ASSERT_EQ(left, 1) << "copies still running " << Seconds(kStormBound) << " s after the start";

    const auto winner = std::find(ended.begin(), ended.end(), std::nullopt) - ended.begin();
    auto status = winapi::QueryRunningCopy(kTitle);
    ASSERT_TRUE(status.has_value()) << "the copy left running does not answer under the title";
    EXPECT_EQ(status->pid, copies[winner]->pid()) << "the title belongs to the copy that runs";

    RoundFigures roundFigures;
    roundFigures.firstEnded = Seconds(Clock::duration::max());
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (static_cast<std::ptrdiff_t>(i) == winner) continue;
      EXPECT_EQ(copies[i]->WaitForExit(0ms), 0) << "copy " << i << " ended otherwise than with 0";
      // A copy that gave way never loaded the manager, let alone sent a
      // command: the simulator would have written its trace.
      EXPECT_FALSE(std::filesystem::exists(traces[i])) << "copy " << i << " went on to the drives";
      roundFigures.allButOneEnded = std::max(roundFigures.allButOneEnded, Seconds(*ended[i] - gate));
      roundFigures.firstEnded = std::min(roundFigures.firstEnded, Seconds(*ended[i] - gate));
    }
    roundFigures.handedOver = status->raises;
    figures.push_back(roundFigures);
    std::cout << "round " << round + 1 << ": all but one ended after " << roundFigures.allButOneEnded
              << " s (first after " << roundFigures.firstEnded << " s), " << roundFigures.handedOver
              << " of 99 handed the foreground over\n";

    copies[winner]->Signal(SIGKILL);
    copies[winner]->WaitForExit(kStartTimeout);
  }

  double slowest = 0, sum = 0;
  for (const auto& f : figures) {
    slowest = std::max(slowest, f.allButOneEnded);
    sum += f.allButOneEnded;
  }
  std::cout << rounds << " rounds of " << kStormCopies << " copies: all but one ended after " << sum / rounds
            << " s on average, " << slowest << " s at most (bound " << Seconds(kStormBound) << " s)\n";
  RecordProperty("rounds", rounds);
  RecordProperty("slowest_all_but_one_ms", static_cast<int>(slowest * 1000));
}

// ---- a first copy killed during its start-up ------------------------------------

// The moments a kill can hit, as a test can see them from outside.
enum class Moment { AtOnce, LockHeld, TitleAnswers, CommandsSent };

const char* Name(Moment moment) {
  switch (moment) {
    case Moment::AtOnce: return "at once";
    case Moment::LockHeld: return "once it holds the start lock";
    case Moment::TitleAnswers: return "once its title answers";
    case Moment::CommandsSent: return "after commands to the drive";
  }
  return "?";
}

// Whether `pid` holds an flock on the file with inode `inode`, as /proc/locks
// tells: looking there takes nothing from the copy, unlike trying the lock.
bool HoldsFileLock(pid_t pid, ino_t inode) {
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, owner, device;
    fields >> number >> kind >> mode >> access >> owner >> device;
    if (kind != "FLOCK" || owner != std::to_string(pid)) continue;
    if (device.substr(device.rfind(':') + 1) == std::to_string(inode)) return true;
  }
  return false;
}

std::size_t LineCount(const std::string& path) {
  std::ifstream file(path);
  return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

TEST_F(StartupStormTest, AFirstCopyKilledAtAnyMomentOfItsStartDoesNotStopTheNextStart) {
  const unsigned seed = static_cast<unsigned>(EnvironmentNumber("BURNKIT_STORM_SEED", kDefaultSeed));
  std::mt19937 random(seed);
  const std::string directory = DirectoryWithManager("killed");
  // The lock file exists once any copy has tried the lock; make it now so its
  // inode is known before the first kill.
  winapi::CloseHandle(winapi::CreateMutexA(nullptr, winapi::FALSE, kStartLockName));
  struct stat lockFile {};
  ASSERT_EQ(::stat(winapi::MutexLockPath(kStartLockName)->c_str(), &lockFile), 0);

  constexpr int kKills = 20;
  // The default drive set sends this many commands before the start-up asks
  // its first question; a kill after k of them, k drawn from 1..this.
  constexpr int kCommandsBeforeQuestion = 10;
  for (int kill = 0; kill < kKills; ++kill) {
    const auto moment = static_cast<Moment>(std::uniform_int_distribution<int>(0, 3)(random));
    const int commands = std::uniform_int_distribution<int>(1, kCommandsBeforeQuestion)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", kill " + std::to_string(kill + 1) + " " + Name(moment) +
                 (moment == Moment::CommandsSent ? " (" + std::to_string(commands) + ")" : ""));

    const std::string trace = root / ("killed" + std::to_string(kill) + ".trace");
    auto first = StartCopy(directory, trace);
    bool reached = true;
    switch (moment) {
      case Moment::AtOnce:
        break;
      case Moment::LockHeld:
        reached = testsupport::WaitUntil([&] { return HoldsFileLock(first->pid(), lockFile.st_ino); }, kStartTimeout);
        break;
      case Moment::TitleAnswers:
        reached = AwaitRunningCopy(kTitle).has_value();
        break;
      case Moment::CommandsSent:
        reached = testsupport::WaitUntil([&] { return LineCount(trace) >= static_cast<std::size_t>(commands); },
                                         kStartTimeout);
        break;
    }
    ASSERT_TRUE(reached) << "the first copy never got there";
    std::cout << "kill " << kill + 1 << ": " << Name(moment)
              << (moment == Moment::CommandsSent ? " (" + std::to_string(commands) + ")" : "") << "\n";
    first->Signal(SIGKILL);
    EXPECT_EQ(first->WaitForExit(kStartTimeout), std::nullopt) << "it ended by the kill, not by itself";

    // The next start finds what the killed copy left (a lock file, perhaps a
    // socket nobody serves, a trace) and runs all the same.
    auto next = StartCopy(directory, root / ("next" + std::to_string(kill) + ".trace"));
    auto status = AwaitRunningCopy(kTitle);
    ASSERT_TRUE(status.has_value()) << "the next start did not come up";
    EXPECT_EQ(status->pid, next->pid());
    EXPECT_TRUE(next->Running());
    next->Signal(SIGKILL);
    next->WaitForExit(kStartTimeout);
  }
}

}  // namespace
}  // namespace instancetest
