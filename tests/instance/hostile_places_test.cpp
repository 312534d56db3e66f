// The real program started where other users can reach: a current directory
// they may write to, a trace file named in a shared directory, and a /tmp in
// which another user made the program's fallback directory first.
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "instance_fixture.h"

namespace instancetest {
namespace {

namespace fs = std::filesystem;

constexpr char kNoDevice[] = "No device is recognized!";
constexpr char kAdministratorQuestion[] =
    "User is required to have Administrator rights in order to execute the firmware flash utility successfully.";

struct Outcome {
  std::optional<int> exitCode;
  std::string output;
};

// Runs to its end with standard error joined to the output and nobody typing.
Outcome RunToEnd(const std::vector<std::string>& argv, const std::string& workingDirectory,
                 std::map<std::string, std::optional<std::string>> env) {
  std::vector<std::string> command{"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh"};
  command.insert(command.end(), argv.begin(), argv.end());
  env["DISPLAY"] = std::nullopt;
  env["WAYLAND_DISPLAY"] = std::nullopt;
  env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
  testsupport::ChildProcess child({command, env, workingDirectory});
  child.CloseInput();
  Outcome outcome;
  while (auto line = child.ReadLine(kStartTimeout)) outcome.output += *line + "\n";
  outcome.exitCode = child.WaitForExit(kStartTimeout);
  return outcome;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HostilePlacesTest : public InstanceTest {
 protected:
  std::string Marker() const { return root / "loaded"; }
  std::map<std::string, std::optional<std::string>> Env() const {
    return {{"XDG_RUNTIME_DIR", runtime}, {"BURNKIT_TEST_LOAD_MARKER", Marker()}};
  }
};

// ---- a manager that another user could have written or put there -----------

TEST_F(HostilePlacesTest, AManagerOthersMayChangeIsNotLoadedAndTheProgramSaysWhy) {
  struct Row {
    const char* name;
    mode_t directoryMode;
    mode_t fileMode;
    const char* reason;  // after "<file>: "
  };
  for (const Row& row : {Row{"a directory anyone may write to", 0777, 0755, "any user may write to its directory <dir> (mode 0777)"},
                         Row{"a shared directory like /tmp", 01777, 0755, "any user may write to its directory <dir> (mode 1777)"},
                         Row{"a file its group may write", 0755, 0775,
                             "the members of group <gid> may write to it (mode 0775)"}}) {
    SCOPED_TRACE(row.name);
    const std::string directory = DirectoryWithLoadMarker(std::string("work ") + std::to_string(row.directoryMode) +
                                                          "-" + std::to_string(row.fileMode));
    ::chmod(directory.c_str(), row.directoryMode);
    ::chmod((directory + "/wnaspi32.dll").c_str(), row.fileMode);
    fs::remove(Marker());

    const Outcome run = RunToEnd({BURNKIT_PROGRAM, "--text"}, directory, Env());
    std::string reason = row.reason;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<dir>", directory},
                                   std::pair<std::string, std::string>{"<gid>", std::to_string(::getegid())}}) {
      if (const auto at = reason.find(from); at != std::string::npos) reason.replace(at, from.size(), to);
    }
    EXPECT_EQ(run.output.rfind("burnkit: refusing to load " + directory + "/wnaspi32.dll: " + reason + "\n", 0), 0u)
        << "the first line names the file and why\n" << run.output;
    EXPECT_NE(run.output.find(kNoDevice), std::string::npos) << "as without a manager\n" << run.output;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(fs::exists(Marker())) << "the manager's code ran";
  }
}

TEST_F(HostilePlacesTest, AManagerOnlyTheUserMayChangeIsLoaded) {
  const std::string directory = DirectoryWithLoadMarker("work");
  ::chmod(directory.c_str(), 0755);
  const Outcome run = RunToEnd({BURNKIT_PROGRAM, "--text"}, directory, Env());
  EXPECT_EQ(run.output.find("refusing"), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(Marker())) << run.output;
}

// ---- a trace file named in a shared directory ------------------------------

TEST_F(HostilePlacesTest, ATraceNamedWhereAnotherUserPutALinkWritesNothingThroughIt) {
  const std::string directory = WorkingDirectory("drives");
  fs::copy_file(SIMULATED_ASPI_LIBRARY, directory + "/wnaspi32.dll");
  const std::string shared = WorkingDirectory("shared");
  ::chmod(shared.c_str(), 01777);
  const std::string victim = root / "precious";
  std::ofstream(victim) << "precious\n";
  const std::string trace = shared + "/trace.jsonl";
  fs::create_symlink(victim, trace);

  auto environment = Env();
  environment["BURNKIT_SIM_TRACE"] = trace;
  const Outcome run = RunToEnd({BURNKIT_PROGRAM, "--text"}, directory, environment);
  EXPECT_NE(run.output.find("wnaspi32.dll (Burnkit drive simulator): cannot write trace file " + trace +
                            ": it is a symbolic link, which is not followed; the drives run without a trace\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(kAdministratorQuestion), std::string::npos) << "the drive is there all the same\n"
                                                                         << run.output;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Read(victim), "precious\n");
  EXPECT_TRUE(fs::is_symlink(trace));
}

// ---- places another user can change while the program walks to them --------
//
// The other user is real: the test runs as root and hands files, links and a
// process to uid 65534 (nobody).

constexpr uid_t kOtherUser = 65534;

// Another user's process that swaps two entries of `directory` with
// renameat2(RENAME_EXCHANGE) as fast as it can, until the guard ends.
class OtherUserSwapper {
 public:
  OtherUserSwapper(const std::string& directory, const char* first, const char* second) {
    const int held = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int stop[2];
    if (held < 0 || ::pipe2(stop, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls from here: the parent has threads.
      ::close(stop[1]);
      ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0)
        ::_exit(2);
      unsigned long swaps = 0;
      char byte;
      // Bounded, so that it ends even if the parent never says so.
      for (unsigned long round = 0; round < 200'000'000UL; ++round) {
        if (::renameat2(held, first, held, second, RENAME_EXCHANGE) == 0) ++swaps;
        if ((round & 0xFF) == 0 && ::read(stop[0], &byte, 1) == 0) break;
      }
      ::_exit(swaps > 0 ? 0 : 1);
    }
    ::close(held);
    ::close(stop[0]);
    stop_ = stop[1];
  }
  // 0 when the other user did swap the entries.
  std::optional<int> Stop() {
    if (pid_ <= 0) return std::nullopt;
    ::close(stop_);
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (ended < 0 || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
  }
  ~OtherUserSwapper() { Stop(); }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
};

TEST_F(HostilePlacesTest, AManagerBehindADirectoryAnotherUserMaySwapIsRefusedAndTheirsNeverRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process of another user here";
  // Our manager in a directory of ours, inside a directory anybody may
  // rename entries in; theirs beside it. The program's directory holds a link
  // to ours, as an installed copy does.
  const std::string shared = WorkingDirectory("shared");
  ::chmod(shared.c_str(), 0777);
  const std::string ours = DirectoryWithLoadMarker("shared/ours");
  const std::string theirs = WorkingDirectory("shared/theirs");
  fs::copy_file(OTHER_USER_MARKER_LIBRARY, theirs + "/wnaspi32.dll");
  ::chown(theirs.c_str(), kOtherUser, kOtherUser);
  ::chown((theirs + "/wnaspi32.dll").c_str(), kOtherUser, kOtherUser);
  const std::string work = WorkingDirectory("work");
  fs::create_symlink(ours + "/wnaspi32.dll", work + "/wnaspi32.dll");
  const std::string refusal = "burnkit: refusing to load " + work + "/wnaspi32.dll: it leads to " + ours +
                              "/wnaspi32.dll, and any user may write to the directory " + shared +
                              " on its way (mode 0777)\n";

  OtherUserSwapper swapper(shared, "ours", "theirs");
  // Each start checks and loads once; a check that the swap can slip past
  // shows within a few starts.
  for (int start = 0; start < 15; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    const Outcome run = RunToEnd({BURNKIT_PROGRAM, "--text"}, work, Env());
    ASSERT_FALSE(fs::exists(Marker() + ".other-user")) << "the other user's manager ran in our process\n"
                                                       << run.output;
    EXPECT_EQ(run.output.rfind(refusal, 0), 0u) << run.output;
    EXPECT_NE(run.output.find(kNoDevice), std::string::npos) << run.output;
  }
  EXPECT_EQ(swapper.Stop(), 0) << "the other user could not swap the directories: the test showed nothing";
  EXPECT_FALSE(fs::exists(Marker())) << "refused, so not even ours runs";
}

TEST_F(HostilePlacesTest, ATraceNamedThroughAnotherUsersLinkInASharedDirectoryWritesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user here";
  const std::string directory = WorkingDirectory("drives");
  fs::copy_file(SIMULATED_ASPI_LIBRARY, directory + "/wnaspi32.dll");
  // Their link, in a shared directory, to a directory of ours whose file has
  // the trace's name.
  const std::string mine = WorkingDirectory("mine");
  const std::string victim = mine + "/trace.jsonl";
  std::ofstream(victim) << "precious\n";
  const std::string shared = WorkingDirectory("shared");
  ::chmod(shared.c_str(), 01777);
  fs::create_directory_symlink(mine, shared + "/hop");
  ::lchown((shared + "/hop").c_str(), kOtherUser, kOtherUser);
  const std::string trace = shared + "/hop/trace.jsonl";

  auto environment = Env();
  environment["BURNKIT_SIM_TRACE"] = trace;
  const Outcome run = RunToEnd({BURNKIT_PROGRAM, "--text"}, directory, environment);
  EXPECT_NE(run.output.find("wnaspi32.dll (Burnkit drive simulator): cannot write trace file " + trace +
                            ": the link " + shared + "/hop belongs to user 65534, neither root nor you; "
                            "the drives run without a trace\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(kAdministratorQuestion), std::string::npos) << "the drive is there all the same\n"
                                                                         << run.output;
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(Read(victim), "precious\n");
}

TEST_F(HostilePlacesTest, ASimulatorConfigurationThatIsAnotherUsersPipeIsRefusedWithoutWaiting) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a pipe to another user here";
  const std::string directory = WorkingDirectory("drives");
  fs::copy_file(SIMULATED_ASPI_LIBRARY, directory + "/wnaspi32.dll");
  const std::string shared = WorkingDirectory("shared");
  ::chmod(shared.c_str(), 01777);
  const std::string config = shared + "/drives.json";
  ::mkfifo(config.c_str(), 0666);
  ::chown(config.c_str(), kOtherUser, kOtherUser);

  auto environment = Env();
  environment["BURNKIT_SIM_CONFIG"] = config;
  const Outcome run = RunToEnd({BURNKIT_PROGRAM, "--text"}, directory, environment);
  EXPECT_NE(run.output.find("wnaspi32.dll (Burnkit drive simulator): configuration file " + config +
                            ": it is not a regular file; no host adapter is offered\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(kNoDevice), std::string::npos) << "as without drives\n" << run.output;
  EXPECT_EQ(run.exitCode, 0) << "the program ended by itself\n" << run.output;
}

// ---- /tmp/burnkit-<uid> made first by another user -------------------------
//
// The program is started without XDG_RUNTIME_DIR (as under sudo, su or cron)
// in a mount namespace of its own, where /tmp and /run/user are directories of
// this test: the squatted directory is in the program's very /tmp, and this
// machine's own /tmp is never touched.

class SquattedTmpTest : public HostilePlacesTest {
 protected:
  void SetUp() override {
    fs::create_directories(fakeTmp + "/work");
    fs::create_directories(fakeRunUser);
    fs::copy_file(LOAD_MARKER_LIBRARY, fakeTmp + "/work/wnaspi32.dll");
    ::chmod(fakeTmp.c_str(), 01777);
    // Root in a namespace of its own (unshare); an ordinary user maps itself
    // to root in a user namespace to get one.
    prefix = ::geteuid() == 0 ? std::vector<std::string>{"unshare", "--mount", "--propagation", "private", "--"}
                              : std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount",
                                                         "--propagation", "private", "--"};
    const Outcome probe = RunInNamespace({"/bin/true"});
    if (probe.exitCode != 0) GTEST_SKIP() << "no mount namespace can be made here: " << probe.output;
  }

  // `argv` with /tmp and /run/user replaced, in /tmp/work. /run/user first:
  // its stand-in lies in this machine's /tmp. The program is opened before
  // /tmp is replaced and started through that descriptor, so a build tree
  // that lies in this machine's /tmp (a clone there) still runs.
  Outcome RunInNamespace(const std::vector<std::string>& argv) {
    std::vector<std::string> command = prefix;
    command.insert(command.end(),
                   {"/bin/bash", "-c",
                    "exec 3<\"$3\" || exit 97; "
                    "if [ -d /run/user ]; then mount --bind \"$2\" /run/user || exit 97; fi; "
                    "mount --bind \"$1\" /tmp || exit 97; "
                    "cd /tmp/work || exit 97; program=$3; shift 3; exec -a \"$program\" /proc/self/fd/3 \"$@\"",
                    "bash", fakeTmp, fakeRunUser});
    command.insert(command.end(), argv.begin(), argv.end());
    return RunToEnd(command, root.path(),
                    {{"XDG_RUNTIME_DIR", std::nullopt}, {"BURNKIT_TEST_LOAD_MARKER", "/tmp/loaded"}});
  }

  std::string fakeTmp = root / "tmp";
  std::string fakeRunUser = root / "run-user";
  std::vector<std::string> prefix;
};

TEST_F(SquattedTmpTest, TheProgramDoesNotRunUnguardedAndSaysWhy) {
  // The program's user inside the namespace is root.
  const std::string squatted = fakeTmp + "/burnkit-0";
  ::mkdir(squatted.c_str(), 0755);
  std::string why;
  if (::geteuid() == 0) {
    ::chown(squatted.c_str(), 65534, 65534);
    why = "/tmp/burnkit-0 belongs to user 65534";
  } else {
    ::chmod(squatted.c_str(), 0777);  // an ordinary user cannot give it away
    why = "/tmp/burnkit-0 has mode 0777, not 0700";
  }
  const Outcome run = RunInNamespace({BURNKIT_PROGRAM, "--text"});
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(run.output,
            "burnkit: the lock " + std::string(kStartLockName) +
                ", which keeps a second copy away, cannot be made: no directory private to this user can hold it "
                "(XDG_RUNTIME_DIR is not set; " + why +
                "); set XDG_RUNTIME_DIR to a directory that only you may write to\n");
  EXPECT_FALSE(fs::exists(fakeTmp + "/loaded")) << "no manager was loaded";
}

TEST_F(SquattedTmpTest, WithTheDirectoryItsOwnTheProgramRunsGuarded) {
  // The same namespace, /tmp/burnkit-0 not taken: the program makes it and runs.
  const Outcome run = RunInNamespace({BURNKIT_PROGRAM, "--text"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(kNoDevice), std::string::npos) << run.output;
  EXPECT_TRUE(fs::exists(fakeTmp + "/loaded")) << run.output;
  struct stat made {};
  ASSERT_EQ(::lstat((fakeTmp + "/burnkit-0").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0700u);
  EXPECT_TRUE(fs::exists(fakeTmp + "/burnkit-0/mutex-zov_rembrick.single_instance")) << "the start lock was taken there";
}

}  // namespace
}  // namespace instancetest
