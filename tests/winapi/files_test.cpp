/*
 * Exercises the real DeleteFileA on the host file system, inside a temporary directory. Each test
 * passes a Windows-style path, using backslashes and a file-name case that may differ from the one
 * on disk, then reads the directory listing to see exactly which entries were removed.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "test_files.h"
#include "winapi/winapi.h"

namespace {

using testsupport::Listing;
using testsupport::ScopedWorkingDirectory;
using testsupport::TempDirectory;
using testsupport::WriteFile;

// Joins with a backslash, as a Windows caller builds paths, so DeleteFileA has to translate the
// separator.
std::string WindowsForm(const std::string& directory, const char* name) {
  return directory + "\\" + name;
}

TEST(DeleteFileA, DeletesTheFileWhateverTheCaseOfItsNameAndNothingElse) {
  TempDirectory dir;
  for (const char* name : {"wnaspi32.dll", "wnaspi32.dll.bak", "wnaspi32.dl", "other.dll"}) {
    WriteFile(dir / name);
  }
  EXPECT_EQ(winapi::DeleteFileA(WindowsForm(dir.path(), "Wnaspi32.dll").c_str()), winapi::TRUE);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"wnaspi32.dll.bak", "wnaspi32.dl", "other.dll"}));
}

// When an exact-case name and another-case name both exist, the exact one goes and the other
// stays.
TEST(DeleteFileA, OfTwoNamesThatDifferInCaseDeletesOnlyOne) {
  TempDirectory dir;
  WriteFile(dir / "WNASPI32.DLL");
  WriteFile(dir / "Wnaspi32.dll");
  EXPECT_EQ(winapi::DeleteFileA(WindowsForm(dir.path(), "Wnaspi32.dll").c_str()), winapi::TRUE);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"WNASPI32.DLL"}));
}

TEST(DeleteFileA, RelativeToTheWorkingDirectory) {
  TempDirectory dir;
  WriteFile(dir / "WNASPI32.DLL");
  ScopedWorkingDirectory cwd(dir.path());
  EXPECT_EQ(winapi::DeleteFileA(".\\wnaspi32.dll"), winapi::TRUE);
  EXPECT_TRUE(Listing(dir.path()).empty());
}

TEST(DeleteFileA, AMissingFileIsReportedAndChangesNothing) {
  TempDirectory dir;
  WriteFile(dir / "other.dll");
  EXPECT_EQ(winapi::DeleteFileA(WindowsForm(dir.path(), "Wnaspi32.dll").c_str()), winapi::FALSE);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_FILE_NOT_FOUND);
  // A missing directory, a null path and a drive-letter path all fail as well, and none of them
  // changes the listing.
  EXPECT_EQ(winapi::DeleteFileA(WindowsForm(dir / "missing", "Wnaspi32.dll").c_str()), winapi::FALSE);
  EXPECT_EQ(winapi::DeleteFileA(nullptr), winapi::FALSE);
  EXPECT_EQ(winapi::DeleteFileA("C:\\Burnkit\\Wnaspi32.dll"), winapi::FALSE);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"other.dll"}));
}

TEST(DeleteFileA, ADirectoryIsNotDeleted) {
  TempDirectory dir;
  // Creates a directory named like the library, holding a file. The case-insensitive match finds
  // the directory, which is refused and kept with its contents.
  WriteFile(dir / "wnaspi32.dll/inside");
  EXPECT_EQ(winapi::DeleteFileA(WindowsForm(dir.path(), "Wnaspi32.dll").c_str()), winapi::FALSE);
  EXPECT_TRUE(std::filesystem::exists(dir / "wnaspi32.dll/inside"));
}

// The link itself is removed, while the file it points to remains.
TEST(DeleteFileA, ASymbolicLinkGoesButNotWhatItPointsTo) {
  TempDirectory dir;
  WriteFile(dir / "target.dll");
  std::filesystem::create_symlink(dir / "target.dll", dir / "wnaspi32.dll");
  EXPECT_EQ(winapi::DeleteFileA(WindowsForm(dir.path(), "Wnaspi32.dll").c_str()), winapi::TRUE);
  EXPECT_EQ(Listing(dir.path()), (std::set<std::string>{"target.dll"}));
}

}  // namespace
