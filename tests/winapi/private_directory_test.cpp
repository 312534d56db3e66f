/*
 * Checks how a directory that only the given user may write to is chosen. The order is: a fixed
 * subdirectory of the runtime directory when that directory is absolute, exists and is private;
 * then, for ChoosePrivateDirectory, the same subdirectory under <user-runtime-root>/<uid>; then a
 * per-user directory in tmp whose name ends in the uid. A candidate already on disk is refused
 * when it is a symbolic link, not a directory, not mode 0700, or owned by another user.
 * ChoosePrivateDirectory also returns its refusals as one string, one clause per place, joined by
 * "; ".
 */
#include "winapi/private_directory.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_directory.h"

namespace {

using testsupport::TempDirectory;

// lstat reports a symbolic link's own mode, not its target's. The mask keeps the permission,
// setuid, setgid and sticky bits and drops the file-type bits, so results compare directly with
// 0700u. When lstat fails, the zeroed mode 0 comes back.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class PrivateDirectoryTest : public ::testing::Test {
 protected:
  // create_directory does nothing when the directory already exists; the call only makes sure both
  // roots exist before a test runs.
  void SetUp() override {
    std::filesystem::create_directory(runtime / "");
    std::filesystem::create_directory(tmp / "");
  }
  std::string Runtime() const { return runtime.path(); }
  std::string Tmp() const { return tmp.path(); }
  // For uid 1000 the name ends in "-1000", directly inside Tmp().
  std::string TmpChoice() const { return Tmp() + "/burnkit-" + std::to_string(::getuid()); }

  TempDirectory runtime;  // mkdtemp makes it 0700, as a runtime directory is
  TempDirectory tmp;
};

TEST_F(PrivateDirectoryTest, UsesTheRuntimeDirectoryWhenItIsPrivate) {
  auto chosen = winapi::PrivateDirectory(Runtime().c_str(), Tmp(), ::getuid());
  EXPECT_EQ(chosen, Runtime() + "/burnkit");
  // The subdirectory is created by the call, with mode 0700.
  EXPECT_EQ(ModeOf(*chosen), 0700u);
}

TEST_F(PrivateDirectoryTest, FallsBackToTmpWhenTheRuntimeDirectoryIsUnsetOrUnsafe) {
  // A null, a relative and a missing runtime directory each fall back to the tmp choice.
  EXPECT_EQ(winapi::PrivateDirectory(nullptr, Tmp(), ::getuid()), TmpChoice());
  EXPECT_EQ(winapi::PrivateDirectory("relative/dir", Tmp(), ::getuid()), TmpChoice());
  EXPECT_EQ(winapi::PrivateDirectory((Runtime() + "/missing").c_str(), Tmp(), ::getuid()), TmpChoice());
  ::chmod(Runtime().c_str(), 0777);
  // A runtime directory others may write to is refused, and nothing is created inside it.
  EXPECT_EQ(winapi::PrivateDirectory(Runtime().c_str(), Tmp(), ::getuid()), TmpChoice());
  EXPECT_FALSE(std::filesystem::exists(Runtime() + "/burnkit"));
  EXPECT_EQ(ModeOf(TmpChoice()), 0700u);
}

// Each chmod follows its mkdir because the umask may narrow the mode mkdir gives. Both candidates
// are refused, the runtime one for 0777 and the tmp one for 0755, so no directory is chosen at
// all.
TEST_F(PrivateDirectoryTest, RefusesADirectorySomeoneElsePrepared) {
  // Too wide a mode: whoever made it may have planted sockets in it.
  std::filesystem::create_directory(Runtime() + "/burnkit");
  ::chmod((Runtime() + "/burnkit").c_str(), 0777);
  ::mkdir(TmpChoice().c_str(), 0755);
  ::chmod(TmpChoice().c_str(), 0755);
  EXPECT_EQ(winapi::PrivateDirectory(Runtime().c_str(), Tmp(), ::getuid()), std::nullopt);
}

// The link's target is private, but the link itself is refused, without being followed.
TEST_F(PrivateDirectoryTest, RefusesASymbolicLinkEvenToAPrivateDirectory) {
  std::filesystem::create_directory(Tmp() + "/elsewhere");
  ::chmod((Tmp() + "/elsewhere").c_str(), 0700);
  std::filesystem::create_directory_symlink(Tmp() + "/elsewhere", TmpChoice());
  EXPECT_EQ(winapi::PrivateDirectory(nullptr, Tmp(), ::getuid()), std::nullopt);
}

TEST_F(PrivateDirectoryTest, RefusesADirectoryOwnedBySomeoneElse) {
  // As another user, the directory we make is not ours: the check is by owner.
  const uid_t someoneElse = ::getuid() + 1;
  EXPECT_EQ(winapi::PrivateDirectory(Runtime().c_str(), Tmp(), someoneElse), std::nullopt);
}

TEST_F(PrivateDirectoryTest, ANarrowUmaskStillGivesAUsableDirectory) {
  // Under umask 0277 a directory made with 0700 would come out 0500 (0700 & ~0277), so a result of
  // 0700 means the mode is set explicitly after creation. The mask is restored right after the
  // call so later tests run with the old one.
  const mode_t old = ::umask(0277);
  auto chosen = winapi::PrivateDirectory(nullptr, Tmp(), ::getuid());
  ::umask(old);
  EXPECT_EQ(chosen, TmpChoice());
  EXPECT_EQ(ModeOf(TmpChoice()), 0700u);
}


// ---- where the runtime directory variable was lost (sudo, su, cron) ----------

class PrivateDirectoryChoiceTest : public PrivateDirectoryTest {
 protected:
  void SetUp() override {
    PrivateDirectoryTest::SetUp();
    // This root stands for the parent of the per-user runtime directories; UserRuntime() is the
    // uid's directory inside it.
    std::filesystem::create_directory(userRuntime / "");
  }
  std::string UserRuntimeRoot() const { return userRuntime.path(); }
  std::string UserRuntime() const { return UserRuntimeRoot() + "/" + std::to_string(::getuid()); }
  // What another user leaves at /tmp/burnkit-<uid> when they make it first.
  void SquatTmpChoice() {
    ::mkdir(TmpChoice().c_str(), 0777);
    ::chmod(TmpChoice().c_str(), 0777);
  }

  TempDirectory userRuntime;  // stands for /run/user
};

TEST_F(PrivateDirectoryChoiceTest, TakesTheUsersRuntimeDirectoryWhenTheVariableIsLost) {
  ::mkdir(UserRuntime().c_str(), 0700);
  // The tmp choice is made unusable too, so only the user's runtime directory can be picked.
  SquatTmpChoice();
  // A null variable stands for XDG_RUNTIME_DIR being lost.
  const auto choice = winapi::ChoosePrivateDirectory(nullptr, UserRuntimeRoot(), Tmp(), ::getuid());
  EXPECT_EQ(choice.path, UserRuntime() + "/burnkit");
  EXPECT_EQ(ModeOf(UserRuntime() + "/burnkit"), 0700u);
  // The variable, when it is set and private, still comes first.
  EXPECT_EQ(winapi::ChoosePrivateDirectory(Runtime().c_str(), UserRuntimeRoot(), Tmp(), ::getuid()).path,
            Runtime() + "/burnkit");
}

TEST_F(PrivateDirectoryChoiceTest, WithoutAPrivatePlaceThereIsNoneAndEachRefusalIsNamed) {
  struct Row {
    const char* name;
    std::function<void()> prepare;
    bool variableSet;
    std::string refusals;  // <runtime>, <user-runtime> and <tmp> stand for the places
  };
  // The squatted path in placeholder form, matched against the tmp clause of each refusal string.
  const std::string squatted = "<tmp>/burnkit-" + std::to_string(::getuid());
  const std::vector<Row> rows = {
      {"another user made /tmp/burnkit-<uid> first", [this] { SquatTmpChoice(); }, false,
       "XDG_RUNTIME_DIR is not set; " + squatted + " has mode 0777, not 0700"},
      {"a link in its place", [this] {
         // The target is not chmod'd: the row fails on the link alone, whatever the target's mode.
         std::filesystem::create_directory(Tmp() + "/elsewhere");
         std::filesystem::create_directory_symlink(Tmp() + "/elsewhere", TmpChoice());
       },
       false, "XDG_RUNTIME_DIR is not set; " + squatted + " is a symbolic link"},
      {"a file in its place", [this] { std::ofstream(TmpChoice()) << "x"; }, false,
       "XDG_RUNTIME_DIR is not set; " + squatted + " is not a directory"},
      {"a runtime directory others may write, and the user's one too",
       [this] {
         ::chmod(Runtime().c_str(), 0777);
         ::mkdir(UserRuntime().c_str(), 0777);
         ::chmod(UserRuntime().c_str(), 0777);
         // In this row every place fails: the set variable, the user's runtime directory and the
         // tmp choice, each giving its own clause.
         SquatTmpChoice();
       },
       true,
       "XDG_RUNTIME_DIR <runtime> is not a directory of this user that only this user may write to; "
       "<user-runtime> is not a directory of this user that only this user may write to; " +
           squatted + " has mode 0777, not 0700"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from the same state: both candidates are removed and the runtime directory
    // is private again, so one row's setup cannot leak into the next.
    std::filesystem::remove_all(TmpChoice());
    std::filesystem::remove_all(UserRuntime());
    ::chmod(Runtime().c_str(), 0700);
    row.prepare();
    // Rows with variableSet pass the real runtime directory; the others pass null, as when the
    // variable is not set.
    const auto choice = winapi::ChoosePrivateDirectory(row.variableSet ? Runtime().c_str() : nullptr,
                                                       UserRuntimeRoot(), Tmp(), ::getuid());
    EXPECT_EQ(choice.path, std::nullopt);
    std::string expected = row.refusals;
    for (const auto& [place, path] : std::vector<std::pair<std::string, std::string>>{
             {"<runtime>", Runtime()}, {"<user-runtime>", UserRuntime()}, {"<tmp>", Tmp()}}) {
      // Each search starts again from the beginning; it ends because the real paths contain no
      // placeholder. For example, "<tmp>/x" becomes "/tmp/abc/x" when Tmp() is "/tmp/abc".
      for (auto at = expected.find(place); at != std::string::npos; at = expected.find(place))
        expected.replace(at, place.size(), path);
    }
    EXPECT_EQ(choice.refusals, expected);
  }
}

TEST_F(PrivateDirectoryChoiceTest, ADirectoryAnotherUserOwnsIsRefusedByItsOwner) {
  // chown to another owner needs root, so the test is skipped for other users.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  ::mkdir(TmpChoice().c_str(), 0700);
  ::chown(TmpChoice().c_str(), 65534, 65534);
  const auto choice = winapi::ChoosePrivateDirectory(nullptr, UserRuntimeRoot(), Tmp(), ::getuid());
  EXPECT_EQ(choice.path, std::nullopt);
  // The directory has the right mode, so ownership alone is what refuses it, and the refusal names
  // the owning uid.
  EXPECT_EQ(choice.refusals, "XDG_RUNTIME_DIR is not set; " + TmpChoice() + " belongs to user 65534");
}

}  // namespace
