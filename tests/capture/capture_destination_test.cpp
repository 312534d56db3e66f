// Where `burnkit --capture FILE` writes, as a person (or another user) can
// get it wrong: a name that is a link another user planted in a shared
// directory, another user's file, a pipe, a device, a directory; a capture
// that fails or is interrupted after the name was given. The name is judged
// before the start lock and before any drive is asked; what stands there is
// replaced only by a whole capture and otherwise left exactly as it was.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "aspi/sim/simulator.h"
#include "capture_command_fixture.h"
#include "winapi/winapi.h"

namespace {

using namespace capturetest;

constexpr auto kRefusalTimeout = 30s;

std::string Refusal(const std::string& path, const std::string& reason) {
  return "burnkit: cannot write " + path + ": " + reason + "; name a new file, or a regular file of your own\n";
}

// What the capture may have left in `directory` besides what the test put
// there: its own new file, under any name.
std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

void MakeDirectory(const std::string& path, uid_t owner, mode_t mode) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void MakeFile(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
  std::ofstream(path) << text;
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// One drive that holds READ IDENTIFICATION for ten minutes: a capture stays
// in it, its new file made and its first progress line out, until the test
// ends it.
constexpr char kDriveThatHolds[] =
    R"({"adapters":[{"devices":[{"target":0,"command_delays_ms":{"read_identification":600000}}]}]})";
constexpr char kHeldLine[] = "Reading the drive at adapter 0, target 0.";

// Reads the capture's output until `line` came; false when it never did.
bool AwaitLine(testsupport::ChildProcess& child, const std::string& line) {
  while (auto next = child.ReadLine(kTimeout)) {
    if (*next == line) return true;
  }
  return false;
}

// ---- as the test's own user -------------------------------------------------

// Failures after the name was taken: no manager, a file that cannot be written
// whole (the process may write 256 bytes at most), and, as root, device nodes
// like /dev/null and /dev/full named by mistake. The earlier capture emptied
// the file at once and removed it on failure, device nodes included.
TEST_F(CaptureCommand, AFailedCaptureLeavesWhatStoodAtTheNameAsItWas) {
  enum class Standing { Notes, Nothing, NullDevice, FullDevice };
  struct Row {
    const char* name;
    Standing standing;
    bool manager;
    bool sizeLimit;
    std::string expected;  // a line of the output
  };
  const std::string file = dir_ / "home/notes.json";
  const std::vector<Row> rows = {
      {"no manager, the user's notes at the name", Standing::Notes, false, false,
       "burnkit: no ASPI manager could be loaded from wnaspi32.dll in the current directory.\n"},
      {"no manager, nothing at the name", Standing::Nothing, false, false,
       "burnkit: no ASPI manager could be loaded from wnaspi32.dll in the current directory.\n"},
      {"the capture cannot be written whole", Standing::Notes, true, true,
       "burnkit: cannot write " + file + ": File too large; nothing there was changed\n"},
      {"a null device, no manager", Standing::NullDevice, false, false,
       Refusal(file, "it is a device, not a regular file")},
      {"a full device", Standing::FullDevice, true, false, Refusal(file, "it is a device, not a regular file")},
  };
  const std::string empty = dir_ / "empty";
  fs::create_directory(empty);
  const std::string allTraces = trace_;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_ / "home");
    fs::create_directory(dir_ / "home");
    if (row.standing == Standing::Notes) std::ofstream(file) << "my notes\n";
    if (row.standing == Standing::NullDevice || row.standing == Standing::FullDevice) {
      if (::mknod(file.c_str(), S_IFCHR | 0666, makedev(1, row.standing == Standing::NullDevice ? 3 : 7)) != 0) {
        std::printf("skipped: no device node can be made here (not root)\n");
        continue;
      }
    }
    // A process over its file size limit gets SIGXFSZ unless it ignores it;
    // ignored, the write fails with EFBIG. The trace would meet the limit too.
    runAs_.clear();
    trace_ = allTraces;
    if (row.sizeLimit) {
      runAs_ = {"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh", "prlimit", "--fsize=256", "--"};
      trace_ = "";
    }
    const Outcome run = Capture({"--capture", file}, row.manager ? "" : empty, kRefusalTimeout);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(row.expected), std::string::npos) << run.output;
    struct stat standing {};
    switch (row.standing) {
      case Standing::Notes: EXPECT_EQ(Read(file), "my notes\n"); break;
      case Standing::Nothing: EXPECT_FALSE(fs::exists(fs::symlink_status(file))); break;
      case Standing::NullDevice:
      case Standing::FullDevice:
        EXPECT_EQ(::lstat(file.c_str(), &standing), 0) << "the device node was removed";
        EXPECT_TRUE(S_ISCHR(standing.st_mode));
        break;
    }
    const std::vector<std::string> left =
        row.standing == Standing::Nothing ? std::vector<std::string>{} : std::vector<std::string>{"notes.json"};
    EXPECT_EQ(Entries(dir_ / "home"), left) << "nothing of the capture's own is left beside it";
  }
}

// The name is judged before the start lock: a name it will not write is said
// even while another copy runs, and a pipe never holds the lock (the earlier
// capture took the lock, then waited on the pipe for a reader for good).
TEST_F(CaptureCommand, TheNameIsJudgedBeforeTheStartLockIsTaken) {
  const std::string pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string link = dir_ / "link.json";
  fs::create_symlink(dir_ / "elsewhere.json", link);

  const testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime_.c_str());
  const winapi::HANDLE lock = winapi::CreateMutexA(nullptr, winapi::FALSE, "zov_rembrick.single_instance");
  ASSERT_NE(lock, nullptr);
  for (const auto& [file, reason] : {std::pair<std::string, std::string>{pipe, "it is a named pipe, not a regular file"},
                                     std::pair<std::string, std::string>{link, "it is a symbolic link, which is not followed"}}) {
    SCOPED_TRACE(file);
    const Outcome run = Capture({"--capture", file}, "", kRefusalTimeout);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Refusal(file, reason)) << "one line, and nothing about the other copy";
  }
  winapi::CloseHandle(lock);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "elsewhere.json")));
  EXPECT_FALSE(fs::exists(trace_)) << "the manager was never loaded";
}

// The user's own file is replaced, keeping its permissions, by a capture that
// is whole; until then it stays as it was (the earlier capture emptied it at
// once).
TEST_F(CaptureCommand, ReplacesTheUsersOwnFileOnlyWithAWholeCapture) {
  std::ofstream(output_) << "an earlier capture\n";
  ASSERT_EQ(::chmod(output_.c_str(), 0640), 0);
  const Outcome run = Capture({"--capture", output_});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(aspisim::Configure(Read(output_)), "");
  aspisim::Reset();
  struct stat written {};
  ASSERT_EQ(::lstat(output_.c_str(), &written), 0);
  EXPECT_TRUE(S_ISREG(written.st_mode));
  EXPECT_EQ(written.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"capture.json", "drives.json", "program", "run", "trace.jsonl"}));
}

// Ctrl-C (or a hang-up, or kill) while a drive holds the capture: the file at
// the name is as it was, and the capture's own new file is gone with it.
TEST_F(CaptureCommand, AnInterruptedCaptureLeavesTheFileAsItWasAndNothingBeside) {
  std::ofstream(config_) << kDriveThatHolds;
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    std::ofstream(output_) << "an earlier capture\n";
    const auto capture = Start({"--capture", output_});
    ASSERT_TRUE(AwaitLine(*capture, kHeldLine));
    EXPECT_EQ(Read(output_), "an earlier capture\n") << "untouched while the drives are read";
    const auto own = [&] {
      const auto names = Entries(dir_.path());
      return std::count_if(names.begin(), names.end(), [](const std::string& n) { return n.front() == '.'; });
    };
    EXPECT_EQ(own(), 1) << "the capture's new file stands beside the name while it runs";
    capture->Signal(signal);
    EXPECT_EQ(capture->WaitForExit(kTimeout), std::nullopt) << "ends by the signal, as it would have";
    EXPECT_FALSE(capture->Running());
    EXPECT_EQ(Read(output_), "an earlier capture\n");
    std::vector<std::string> expected{"capture.json", "drives.json", "program", "run"};
    if (fs::exists(trace_)) expected.push_back("trace.jsonl");
    EXPECT_EQ(Entries(dir_.path()), expected);
  }
}

// A second start while a capture holds the start lock: the capture has no
// window to hand over to, and the start says why it ends instead of ending
// without a word (the capture can hold the lock for minutes).
TEST_F(CaptureCommand, ASecondStartWhileACaptureRunsSaysSoInOneLine) {
  std::ofstream(config_) << kDriveThatHolds;
  const auto capture = Start({"--capture", output_});
  ASSERT_TRUE(AwaitLine(*capture, kHeldLine));

  const std::string elsewhere = dir_ / "elsewhere";
  fs::create_directory(elsewhere);
  const Outcome second = Capture({"--text"}, elsewhere);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.output,
            "burnkit: not started: another copy holds the start lock and did not answer within 3 s "
            "(burnkit --capture reading the drives, or a copy that is busy or still starting); start it "
            "again once that has ended\n");
  capture->Signal(SIGINT);
  EXPECT_EQ(capture->WaitForExit(kTimeout), std::nullopt);
}

// ---- as a user, against another user --------------------------------------
//
// The capture runs as one user (kUser); links and files in a shared directory
// like /tmp belong to another (kOtherUser). Only root can make both, so these
// run as root, which CI does, and are skipped otherwise.

constexpr uid_t kUser = 47101;
constexpr uid_t kOtherUser = 47102;

class CaptureAsAUser : public CaptureCommand {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make files of two other users";
    CaptureCommand::SetUp();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chown(runtime_.c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(config_.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
    MakeDirectory(home_, kUser, 0700);
    MakeDirectory(shared_, 0, 01777);
    MakeDirectory(traces_, kUser, 0700);
    trace_ = traces_ + "/trace.jsonl";
    runAs_ = {"setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser), "--clear-groups",
              "--"};
  }

  std::string home_ = dir_ / "home";
  std::string shared_ = dir_ / "shared";
  std::string traces_ = dir_ / "traces";
};

// The earlier capture wrote through another user's link onto the user's own
// ~/.profile, made the file a dangling link names, wrote over another user's
// file that anyone may write, waited for ever on a pipe, wrote into a device
// and failed on a directory with the system's word only.
TEST_F(CaptureAsAUser, ANameThatIsNoFileOfTheUsersOwnIsRefusedAndNothingIsChanged) {
  struct Row {
    const char* name;
    std::function<std::string()> plant;  // makes what stands at the name; returns the name
    std::string reason;
    std::function<void(const std::string&)> unchanged;
  };
  const std::string profile = home_ + "/.profile";
  const std::vector<Row> rows = {
      {"another user's link to the user's own file",
       [&] {
         MakeFile(profile, "the user's profile\n", kUser, 0644);
         fs::create_symlink(profile, shared_ + "/zov-drives.json");
         ::lchown((shared_ + "/zov-drives.json").c_str(), kOtherUser, kOtherUser);
         return shared_ + "/zov-drives.json";
       },
       "it is a symbolic link, which is not followed",
       [&](const std::string& name) {
         EXPECT_EQ(Read(profile), "the user's profile\n");
         EXPECT_TRUE(fs::is_symlink(name));
       }},
      {"another user's link to a name not there yet",
       [&] {
         fs::create_symlink(home_ + "/planted", shared_ + "/new.json");
         ::lchown((shared_ + "/new.json").c_str(), kOtherUser, kOtherUser);
         return shared_ + "/new.json";
       },
       "it is a symbolic link, which is not followed",
       [&](const std::string& name) {
         EXPECT_FALSE(fs::exists(fs::symlink_status(home_ + "/planted")));
         EXPECT_TRUE(fs::is_symlink(name));
       }},
      {"another user's file anyone may write",
       [&] {
         MakeFile(shared_ + "/zov-drives.json", "theirs\n", kOtherUser, 0666);
         return shared_ + "/zov-drives.json";
       },
       "it belongs to user " + std::to_string(kOtherUser) + ", not to you",
       [&](const std::string& name) { EXPECT_EQ(Read(name), "theirs\n"); }},
      {"a named pipe",
       [&] {
         ::mkfifo((home_ + "/pipe").c_str(), 0600);
         ::chown((home_ + "/pipe").c_str(), kUser, kUser);
         return home_ + "/pipe";
       },
       "it is a named pipe, not a regular file",
       [&](const std::string& name) { EXPECT_EQ(fs::status(name).type(), fs::file_type::fifo); }},
      {"a device the user may write",
       [&] {
         ::mknod((home_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3));
         ::chown((home_ + "/null").c_str(), kUser, kUser);
         return home_ + "/null";
       },
       "it is a device, not a regular file",
       [&](const std::string& name) { EXPECT_EQ(fs::status(name).type(), fs::file_type::character); }},
      {"a directory of the user",
       [&] {
         MakeDirectory(home_ + "/captures", kUser, 0700);
         return home_ + "/captures";
       },
       "it is a directory, not a regular file",
       [&](const std::string& name) { EXPECT_TRUE(fs::is_empty(name)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& directory : {home_, shared_}) {
      for (const auto& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
    }
    fs::remove(trace_);
    const std::string name = row.plant();
    const std::vector<std::string> homeBefore = Entries(home_);
    const std::vector<std::string> sharedBefore = Entries(shared_);

    const Outcome run = Capture({"--capture", name}, "", kRefusalTimeout);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, Refusal(name, row.reason)) << "one line, before anything else";
    EXPECT_FALSE(fs::exists(trace_)) << "the manager was loaded";
    row.unchanged(name);
    EXPECT_EQ(Entries(home_), homeBefore);
    EXPECT_EQ(Entries(shared_), sharedBefore);
  }
}

// The same user's capture to a new name in the shared directory is written,
// and is the user's own.
TEST_F(CaptureAsAUser, ANewNameInASharedDirectoryIsWrittenAsTheUsersFile) {
  const std::string name = shared_ + "/zov-drives.json";
  const Outcome run = Capture({"--capture", name});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  struct stat written {};
  ASSERT_EQ(::lstat(name.c_str(), &written), 0);
  EXPECT_TRUE(S_ISREG(written.st_mode));
  EXPECT_EQ(written.st_uid, kUser);
  EXPECT_EQ(aspisim::Configure(Read(name)), "");
  aspisim::Reset();
  EXPECT_EQ(Entries(shared_), std::vector<std::string>{"zov-drives.json"});
}

}  // namespace
