#include "winapi/private_directory.h"

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_directory.h"

namespace {

using testsupport::TempDirectory;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

class PrivateDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(runtime / "");
    std::filesystem::create_directory(tmp / "");
  }
  std::string Runtime() const { return runtime.path(); }
  std::string Tmp() const { return tmp.path(); }
  std::string TmpChoice() const { return Tmp() + "/burnkit-" + std::to_string(::getuid()); }

  TempDirectory runtime;  // mkdtemp makes it 0700, as a runtime directory is
  TempDirectory tmp;
};

TEST_F(PrivateDirectoryTest, UsesTheRuntimeDirectoryWhenItIsPrivate) {
  auto chosen = winapi::PrivateDirectory(Runtime().c_str(), Tmp(), ::getuid());
  EXPECT_EQ(chosen, Runtime() + "/burnkit");
  EXPECT_EQ(ModeOf(*chosen), 0700u);
}

TEST_F(PrivateDirectoryTest, FallsBackToTmpWhenTheRuntimeDirectoryIsUnsetOrUnsafe) {
  EXPECT_EQ(winapi::PrivateDirectory(nullptr, Tmp(), ::getuid()), TmpChoice());
  EXPECT_EQ(winapi::PrivateDirectory("relative/dir", Tmp(), ::getuid()), TmpChoice());
  EXPECT_EQ(winapi::PrivateDirectory((Runtime() + "/missing").c_str(), Tmp(), ::getuid()), TmpChoice());
  ::chmod(Runtime().c_str(), 0777);
  EXPECT_EQ(winapi::PrivateDirectory(Runtime().c_str(), Tmp(), ::getuid()), TmpChoice());
  EXPECT_FALSE(std::filesystem::exists(Runtime() + "/burnkit"));
  EXPECT_EQ(ModeOf(TmpChoice()), 0700u);
}

TEST_F(PrivateDirectoryTest, RefusesADirectorySomeoneElsePrepared) {
  // Too wide a mode: whoever made it may have planted sockets in it.
  std::filesystem::create_directory(Runtime() + "/burnkit");
  ::chmod((Runtime() + "/burnkit").c_str(), 0777);
  ::mkdir(TmpChoice().c_str(), 0755);
  ::chmod(TmpChoice().c_str(), 0755);
  EXPECT_EQ(winapi::PrivateDirectory(Runtime().c_str(), Tmp(), ::getuid()), std::nullopt);
}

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
  const mode_t old = ::umask(0277);
  auto chosen = winapi::PrivateDirectory(nullptr, Tmp(), ::getuid());
  ::umask(old);
  EXPECT_EQ(chosen, TmpChoice());
  EXPECT_EQ(ModeOf(TmpChoice()), 0700u);
}

}  // namespace
