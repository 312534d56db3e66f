// The trace file named by BURNKIT_SIM_TRACE or BURNKIT_SG_TRACE is often in a
// shared directory such as /tmp, where another user may have put something
// of that name first. The front that both managers share opens it without
// following a link and writes over nothing but a plain file of this user.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "aspi/sim/simulator.h"
#include "sim_client.h"

namespace aspisim::test {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// The descriptor this process holds on `path`, if any, and whether it is
// closed on exec: a manager's trace must not leak into programs it starts.
std::optional<bool> CloseOnExecOfOpenFile(const fs::path& path) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != path) continue;
    const int fd = std::stoi(entry.path().filename().string());
    return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return std::nullopt;
}

class TraceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bkt-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Reset();
  }
  void TearDown() override {
    SetTraceFile("");
    fs::remove_all(dir_);
  }
  // Runs one command, so that a trace file that was opened gets a line.
  void RunACommand() {
    Client client;
    client.Run(cmd::Inquiry());
  }

  fs::path dir_;
};

struct Row {
  const char* name;
  // Prepares what is at `trace` (and a victim file beside it).
  std::function<void(const fs::path& trace, const fs::path& victim)> prepare;
  // Empty: the trace is taken. Otherwise the end of the error text.
  std::string refusal;
  bool needsRoot = false;
};

TEST_F(TraceFileTest, OpensOnlyAPlainFileOfThisUserAndNeverFollowsALink) {
  const std::vector<Row> rows = {
      {"a new file", [](const fs::path&, const fs::path&) {}, ""},
      {"an earlier trace of this user, written over", [](const fs::path& t, const fs::path&) { Write(t, "old\n"); },
       ""},
      {"a link to another file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); },
       "it is a symbolic link, which is not followed"},
      {"a link to a file that does not exist yet",
       [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + ".new", t); },
       "it is a symbolic link, which is not followed"},
      {"a second name of another file", [](const fs::path& t, const fs::path& v) { fs::create_hard_link(v, t); },
       "it has other names (hard links), which would be written too"},
      {"a pipe nobody reads", [](const fs::path& t, const fs::path&) { ::mkfifo(t.c_str(), 0600); },
       "it is not a regular file"},
      {"a directory", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }, "Is a directory"},
      {"a file of another user",
       [](const fs::path& t, const fs::path&) {
         Write(t, "theirs\n");
         ::chown(t.c_str(), 65534, 65534);
         ::chmod(t.c_str(), 0666);
       },
       "it belongs to user 65534, not to you", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", row.name);
      continue;
    }
    const fs::path trace = dir_ / row.name;
    const fs::path victim = dir_ / (std::string(row.name) + " victim");
    Write(victim, "precious\n");
    row.prepare(trace, victim);
    struct stat before {};
    ::lstat(trace.c_str(), &before);
    const std::string beforeText = fs::is_regular_file(trace) ? Read(trace) : "";

    const std::string error = SetTraceFile(trace.string());
    if (row.refusal.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(CloseOnExecOfOpenFile(trace), true);
      RunACommand();
      EXPECT_NE(Read(trace).find("\"command\":\"inquiry\""), std::string::npos) << Read(trace);
      EXPECT_EQ(Read(trace).find("old"), std::string::npos) << "an earlier trace is written over";
    } else {
      EXPECT_EQ(error, "cannot write trace file " + trace.string() + ": " + row.refusal);
      RunACommand();  // the simulator goes on without a trace file
      struct stat after {};
      ::lstat(trace.c_str(), &after);
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      if (fs::is_regular_file(trace)) {
        EXPECT_EQ(Read(trace), beforeText);
      }
      EXPECT_FALSE(fs::exists(victim.string() + ".new")) << "nothing made where a link points";
    }
    EXPECT_EQ(Read(victim), "precious\n") << "the file a link or second name leads to is untouched";
    SetTraceFile("");
  }
}

// The directories on the way to the trace, and the links among them, are held
// to the same rule as the file: a link that another user put in a shared
// directory, or a directory whose entries anybody may rename, would let them
// choose which file of ours gets written over.
struct PlaceRow {
  const char* name;
  // Builds the case under `dir` and returns the path the trace is named by;
  // `victim` is a file of ours that it must never write.
  std::function<fs::path(const fs::path& dir, const fs::path& victim)> build;
  // Empty: the trace is taken. Otherwise the error text after the file's
  // name, with <dir> for the test's directory.
  std::string refusal;
  bool needsRoot = false;
};

TEST_F(TraceFileTest, EveryDirectoryAndLinkOnTheWayIsHeldToTheSameRule) {
  const std::vector<PlaceRow> rows = {
      {"a sticky shared directory, as /tmp",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir / "shared");
         ::chmod((dir / "shared").c_str(), 01777);
         return dir / "shared/trace.jsonl";
       },
       ""},
      {"a link of ours to a directory of ours",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir / "traces");
         fs::create_directory_symlink(dir / "traces", dir / "here");
         return dir / "here/trace.jsonl";
       },
       ""},
      {"a private directory inside one any user may write to",
       [](const fs::path& dir, const fs::path&) {
         fs::create_directories(dir / "open/mine");
         ::chmod((dir / "open").c_str(), 0777);
         ::chmod((dir / "open/mine").c_str(), 0700);
         return dir / "open/mine/trace.jsonl";
       },
       "any user may write to the directory <dir>/open on its way (mode 0777)"},
      {"a link of another user in a shared directory, to the directory of a file of ours",
       [](const fs::path& dir, const fs::path& victim) {
         fs::create_directory(dir / "shared");
         ::chmod((dir / "shared").c_str(), 01777);
         fs::create_directory_symlink(victim.parent_path(), dir / "shared/hop");
         ::lchown((dir / "shared/hop").c_str(), 65534, 65534);
         return dir / "shared/hop" / victim.filename();
       },
       "the link <dir>/shared/hop belongs to user 65534, neither root nor you", true},
  };
  for (const PlaceRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) {
      std::printf("skipped without root: %s\n", row.name);
      continue;
    }
    const fs::path dir = dir_ / row.name;
    fs::create_directories(dir / "victims");
    const fs::path victim = dir / "victims/trace.jsonl";
    Write(victim, "precious\n");
    const fs::path trace = row.build(dir, victim);

    const std::string error = SetTraceFile(trace.string());
    RunACommand();
    SetTraceFile("");
    if (row.refusal.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_NE(Read(trace).find("\"command\":\"inquiry\""), std::string::npos) << Read(trace);
    } else {
      std::string refusal = row.refusal;
      refusal.replace(refusal.find("<dir>"), 5, dir.string());
      EXPECT_EQ(error, "cannot write trace file " + trace.string() + ": " + refusal);
      EXPECT_FALSE(fs::exists(trace) && !fs::equivalent(trace, victim)) << "nothing made there";
    }
    EXPECT_EQ(Read(victim), "precious\n") << "a file of ours that the walk reached by another's hand";
  }
}

}  // namespace
}  // namespace aspisim::test
