/*
 * Tests the version and directory queries of the winapi layer. GetVersionExA must answer a fixed
 * NT 6.1 build 7601 and refuse every structure size but 148 without writing a field.
 * GetSystemDirectoryA and GetCurrentDirectoryA follow one rule: a buffer that is too small gets
 * the size needed, terminator included, and is left untouched, while a large enough one gets the
 * path and the length without the terminator. A working directory whose name holds a backslash is
 * refused, not reported.
 */
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "winapi/winapi.h"

namespace {

using testsupport::ScopedWorkingDirectory;
using testsupport::TempDirectory;

TEST(GetVersionExA, AnswersWindowsNt61SoThatTheLibraryComesFromTheCurrentDirectory) {
  winapi::OSVERSIONINFOA info;
  // A nonzero fill shows which fields the call writes: only the size field is set before the call,
  // so each field checked below must come from it.
  std::memset(&info, 0xAB, sizeof info);
  info.dwOSVersionInfoSize = 148;
  ASSERT_EQ(winapi::GetVersionExA(&info), winapi::TRUE);
  EXPECT_EQ(info.dwMajorVersion, 6u);
  EXPECT_EQ(info.dwMinorVersion, 1u);
  EXPECT_EQ(info.dwBuildNumber, 7601u);
  EXPECT_EQ(info.dwPlatformId, winapi::VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.szCSDVersion[0], '\0');
  EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
}

TEST(GetVersionExA, RefusesAnyOtherStructureSize) {
  // Sizes just below and above 148, a larger one and zero; each must fail, and dwMajorVersion
  // staying 0 from the zeroing shows nothing was written.
  for (winapi::DWORD size : {0u, 147u, 149u, 156u}) {
    SCOPED_TRACE(size);
    winapi::OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = size;
    EXPECT_EQ(winapi::GetVersionExA(&info), winapi::FALSE);
    EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(info.dwMajorVersion, 0u);  // nothing written
  }
  EXPECT_EQ(winapi::GetVersionExA(nullptr), winapi::FALSE);
}

TEST(GetSystemDirectoryA, FollowsTheBufferSizeRules) {
  const std::string expected = "C:\\Windows\\System32";
  // The path has 19 characters, so needed is 20, counting the terminator.
  const auto needed = static_cast<winapi::UINT>(expected.size() + 1);
  EXPECT_EQ(winapi::GetSystemDirectoryA(nullptr, 0), needed);
  std::vector<char> small(expected.size(), 'x');
  // A 19-byte buffer is one short: the call returns 20 and leaves every byte as 'x'.
  EXPECT_EQ(winapi::GetSystemDirectoryA(small.data(), static_cast<winapi::UINT>(small.size())), needed);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(expected.size(), 'x'));
  char buffer[256];
  EXPECT_EQ(winapi::GetSystemDirectoryA(buffer, sizeof buffer), expected.size());
  EXPECT_EQ(std::string(buffer), expected);
  // With exactly 20 bytes the path and terminator fit, so the call returns the length, 19.
  EXPECT_EQ(winapi::GetSystemDirectoryA(buffer, needed), expected.size());  // exactly enough
}

class CurrentDirectoryTest : public ::testing::Test {
 protected:
  // A directory path longer than the original platform's 260 characters.
  std::string LongDirectory() {
    std::string path = dir.path();
    // Each step adds a 29-character component and creates it, so the loop ends just past 300
    // characters with a real directory to change to.
    while (path.size() <= 300) {
      path += "/a directory with a long name";
      std::filesystem::create_directory(path);
    }
    // canonical resolves any link in the temporary path, so the result matches the working
    // directory the process reports.
    return std::filesystem::canonical(path).string();
  }
  TempDirectory dir;
};

TEST_F(CurrentDirectoryTest, ReportsTheNeededSizeWhenTheBufferIsTooSmallAndWritesNothing) {
  const std::string expected = LongDirectory();
  ScopedWorkingDirectory cwd(expected);
  const auto needed = static_cast<winapi::DWORD>(expected.size() + 1);
  EXPECT_EQ(winapi::GetCurrentDirectoryA(0, nullptr), needed);
  std::vector<char> buffer(winapi::MAX_PATH, 'x');
  // MAX_PATH bytes are too few for a path past 300 characters: the call returns needed and writes
  // nothing.
  EXPECT_EQ(winapi::GetCurrentDirectoryA(winapi::MAX_PATH, buffer.data()), needed);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(winapi::MAX_PATH, 'x'));
  buffer.assign(expected.size(), 'x');
  // A buffer of the path's length is still one byte short, since the terminator must fit too.
  EXPECT_EQ(winapi::GetCurrentDirectoryA(static_cast<winapi::DWORD>(expected.size()), buffer.data()), needed);
  // With the size it asked for, it gets the whole path.
  buffer.assign(needed, 'x');
  EXPECT_EQ(winapi::GetCurrentDirectoryA(needed, buffer.data()), expected.size());
  EXPECT_EQ(std::string(buffer.data()), expected);
}

TEST_F(CurrentDirectoryTest, ADirectoryWithABackslashInItsNameCannotBeReported) {
  // Read back in the original form, the backslash would be a separator and a
  // path built on it would name a file somewhere else.
  const std::string odd = dir / "odd\\name";
  std::filesystem::create_directory(odd);
  ScopedWorkingDirectory cwd(odd);
  char buffer[512] = "untouched";
  // The call returns 0 with ERROR_PATH_NOT_FOUND and leaves the buffer's old contents.
  EXPECT_EQ(winapi::GetCurrentDirectoryA(sizeof buffer, buffer), 0u);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_PATH_NOT_FOUND);
  EXPECT_STREQ(buffer, "untouched");
}

TEST_F(CurrentDirectoryTest, ABufferThatIsNotThereIsRefused) {
  // Unlike a size of 0 with no buffer, which asks for the needed size, a nonzero size with no
  // buffer is an error.
  EXPECT_EQ(winapi::GetCurrentDirectoryA(100, nullptr), 0u);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INVALID_PARAMETER);
}

}  // namespace
