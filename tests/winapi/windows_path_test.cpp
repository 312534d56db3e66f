/*
 * Tests that ResolveWindowsPath takes a path as the program writes it (backslashes or slashes, any
 * letter case) and returns the spelling of an existing file on disk, or nothing when no file
 * matches. The fixture builds a fresh tree in a temporary root for each test. Relative cases
 * change the working directory for their own scope, and their results are relative too, starting
 * with "./". Absolute cases give results under the root itself. The last test checks the forms
 * that never name a local file.
 */
#include "winapi/windows_path.h"

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "test_files.h"

namespace {

using testsupport::ScopedWorkingDirectory;
using testsupport::TempDirectory;
using testsupport::WriteFile;

// The "both" directory holds two names that differ only in case, so it can test the tie rule. That
// needs a case-sensitive file system.
class WindowsPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root / "Program Files/ASPI Layer/WNASPI32.DLL");
    WriteFile(root / "lower/wnaspi32.dll");
    WriteFile(root / "both/wnaspi32.dll");
    WriteFile(root / "both/WnAspi32.dll");
    WriteFile(root / "upper only/WNASPI32.DLL");
  }
  TempDirectory root;
};

struct RelativeCase {
  const char* workingDirectory;  // inside the test's root
  const char* path;              // as the program writes it
  // std::nullopt when no existing file matches the path.
  std::optional<std::string> expected;
};

TEST_F(WindowsPathTest, RelativePathsResolveInTheWorkingDirectoryWithoutRegardToCase) {
  const RelativeCase cases[] = {
      {"lower", ".\\wnaspi32.dll", "./wnaspi32.dll"},
      {"lower", ".\\WNASPI32.DLL", "./wnaspi32.dll"},
      {"upper only", ".\\wnaspi32.dll", "./WNASPI32.DLL"},
      {"lower", "./wnaspi32.dll", "./wnaspi32.dll"},
      // The exact spelling wins; otherwise the first name in byte order.
      {"both", ".\\wnaspi32.dll", "./wnaspi32.dll"},
      {"both", ".\\WnAspi32.dll", "./WnAspi32.dll"},
      {"both", ".\\WNASPI32.DLL", "./WnAspi32.dll"},
      // A bare name stays in the working directory: never a search path.
      {"lower", "Wnaspi32.dll", "./wnaspi32.dll"},
      {"", "LOWER\\WnAspi32.Dll", "./lower/wnaspi32.dll"},
      {"", "program files\\aspi layer\\wnaspi32.dll", "./Program Files/ASPI Layer/WNASPI32.DLL"},
      {"lower", "..\\Upper Only\\wnaspi32.dll", "./../upper only/WNASPI32.DLL"},
      {"lower", ".\\\\wnaspi32.dll", "./wnaspi32.dll"},
      {"lower", ".\\wnaspi32.dl", std::nullopt},
      {"lower", ".\\missing\\wnaspi32.dll", std::nullopt},
      {"lower", "libc.so.6", std::nullopt},
  };
  // SCOPED_TRACE puts the directory and path into any failure message. The working directory
  // changes back when cwd goes out of scope at the end of each pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.workingDirectory) + " | " + c.path);
    ScopedWorkingDirectory cwd(root / c.workingDirectory);
    EXPECT_EQ(winapi::ResolveWindowsPath(c.path), c.expected);
  }
}

// The directory part is written with different letter case and has spaces, but each component is
// still matched on disk, so the result uses the stored spelling.
TEST_F(WindowsPathTest, AbsolutePathsInTheSystemDirectoryFormResolve) {
  // "%s\wnaspi32.dll" with a directory that has spaces and other letter case.
  const std::string directory = root.path() + "\\program files\\ASPI LAYER";
  EXPECT_EQ(winapi::ResolveWindowsPath((directory + "\\wnaspi32.dll").c_str()),
            root.path() + "/Program Files/ASPI Layer/WNASPI32.DLL");
  // The root with every slash turned into a backslash, which shows that the whole path may be
  // backslashed and not only the part after the root.
  const std::string backslashed = [&] {
    std::string text = root.path();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }();
  EXPECT_EQ(winapi::ResolveWindowsPath((backslashed + "\\Lower\\wnaspi32.dll").c_str()),
            root.path() + "/lower/wnaspi32.dll");
}

TEST_F(WindowsPathTest, PathsThatNameNothingHereResolveToNothing) {
  // The working directory holds a wnaspi32.dll. Forms like "c:wnaspi32.dll" must still resolve to
  // nothing instead of dropping the drive and finding that file.
  ScopedWorkingDirectory cwd(root / "lower");
  for (const char* path : {"C:\\Windows\\System32\\wnaspi32.dll", "c:wnaspi32.dll",
                           "\\\\server\\share\\wnaspi32.dll", "//server/share/wnaspi32.dll", ""}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(winapi::ResolveWindowsPath(path), std::nullopt);
  }
  EXPECT_EQ(winapi::ResolveWindowsPath(nullptr), std::nullopt);
}

}  // namespace
