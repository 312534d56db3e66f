/*
 * Exercises the real LoadLibraryA, GetProcAddress and FreeLibrary on copies of two built test
 * libraries, whose exported BurnkitTestAnswer returns 42 and 7 respectively. Each test copies a
 * library under a temporary directory, usually makes that the working directory, loads it through
 * a Windows-style path and calls the entry point through CallAnswer. Together the tests pin down
 * case-insensitive file-name matching, which names are never searched for, the error code each
 * failure leaves, and reference counting between loads and frees, down to descriptors left open.
 */
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "test_files.h"
#include "winapi/winapi.h"

namespace {

using testsupport::ScopedWorkingDirectory;
using testsupport::TempDirectory;
using testsupport::WriteFile;

using AnswerFn = int (*)();

// Creates any missing parent directories, then copies the built library. copy_file with default
// options throws if the target exists, so each path is installed only once.
void InstallTestLibrary(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(WINAPI_TEST_LIBRARY, path);
}

// Returns -1 when the entry point is missing, a value neither test library gives, so a failed
// lookup shows as a mismatch instead of a call through null.
int CallAnswer(winapi::HMODULE module) {
  winapi::FARPROC procedure = winapi::GetProcAddress(module, "BurnkitTestAnswer");
  if (procedure == nullptr) return -1;
  return reinterpret_cast<AnswerFn>(procedure)();
}

TEST(LoadLibraryA, LoadsTheCurrentDirectoryLibraryWhateverTheCaseOfItsFileName) {
  // Each spelling gets a fresh directory, so the lower-case request has to find each on-disk
  // spelling on its own.
  for (const char* fileName : {"wnaspi32.dll", "WNASPI32.DLL", "Wnaspi32.Dll"}) {
    SCOPED_TRACE(fileName);
    TempDirectory dir;
    InstallTestLibrary(dir / fileName);
    ScopedWorkingDirectory cwd(dir.path());
    winapi::HMODULE module = winapi::LoadLibraryA(".\\wnaspi32.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CallAnswer(module), 42);
    EXPECT_EQ(winapi::FreeLibrary(module), winapi::TRUE);
  }
}

TEST(LoadLibraryA, LoadsByTheSystemDirectoryFormWithSpacesInTheDirectory) {
  TempDirectory dir;
  // An absolute directory with spaces in it, joined by a backslash to a file name whose case
  // differs from the installed WNASPI32.DLL.
  const std::string directory = dir / "Program Files/ASPI Layer";
  InstallTestLibrary(directory + "/WNASPI32.DLL");
  char path[512];
  std::snprintf(path, sizeof path, "%s\\wnaspi32.dll", directory.c_str());
  winapi::HMODULE module = winapi::LoadLibraryA(path);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(CallAnswer(module), 42);
  EXPECT_EQ(winapi::FreeLibrary(module), winapi::TRUE);
}

TEST(LoadLibraryA, NeverSearchesForABareName) {
  TempDirectory dir;
  ScopedWorkingDirectory cwd(dir.path());
  // dlopen would find the C library by this name on its search path.
  EXPECT_EQ(winapi::LoadLibraryA("libc.so.6"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_MOD_NOT_FOUND);
  // The same bare name does load a file of that name in the working directory.
  InstallTestLibrary(dir / "libc.so.6");
  // Once a file of that name is installed, the same bare name resolves against the working
  // directory and loads the test library, which answers 42.
  winapi::HMODULE module = winapi::LoadLibraryA("libc.so.6");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(CallAnswer(module), 42);
  winapi::FreeLibrary(module);
}

TEST(LoadLibraryA, AMissingFileOrOneThatIsNoLibraryLoadsNothing) {
  TempDirectory dir;
  ScopedWorkingDirectory cwd(dir.path());
  EXPECT_EQ(winapi::LoadLibraryA(".\\wnaspi32.dll"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_MOD_NOT_FOUND);
  // A file that starts with MZ but is no shared object is found yet refused with
  // ERROR_BAD_EXE_FORMAT, unlike the missing file's ERROR_MOD_NOT_FOUND. A directory of that name
  // and a null name load nothing either.
  WriteFile(dir / "wnaspi32.dll", "MZ this is not a shared object");
  EXPECT_EQ(winapi::LoadLibraryA(".\\wnaspi32.dll"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_BAD_EXE_FORMAT);
  std::filesystem::remove(dir / "wnaspi32.dll");
  std::filesystem::create_directory(dir / "wnaspi32.dll");
  EXPECT_EQ(winapi::LoadLibraryA(".\\wnaspi32.dll"), nullptr);
  EXPECT_EQ(winapi::LoadLibraryA(nullptr), nullptr);
}

TEST(LoadLibraryA, TheSystemDirectoryNamesNothingHere) {
  TempDirectory dir;
  InstallTestLibrary(dir / "wnaspi32.dll");
  ScopedWorkingDirectory cwd(dir.path());
  char system[256];
  // Putting the reported system directory in front of the name does not reach the copy in the
  // working directory, so the load fails.
  ASSERT_GT(winapi::GetSystemDirectoryA(system, sizeof system), 0u);
  char path[300];
  std::snprintf(path, sizeof path, "%s\\wnaspi32.dll", system);
  EXPECT_EQ(winapi::LoadLibraryA(path), nullptr);
}

TEST(GetProcAddress, AMissingEntryPointOrAnUnknownModuleGivesNothing) {
  TempDirectory dir;
  InstallTestLibrary(dir / "wnaspi32.dll");
  ScopedWorkingDirectory cwd(dir.path());
  winapi::HMODULE module = winapi::LoadLibraryA(".\\wnaspi32.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(winapi::GetProcAddress(module, "SendASPI32Command"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_PROC_NOT_FOUND);
  // Lookups keep the case of the name, and a small integer cast to a pointer, the ordinal form,
  // also gives null.
  EXPECT_EQ(winapi::GetProcAddress(module, "burnkittestanswer"), nullptr);  // names keep their case
  EXPECT_EQ(winapi::GetProcAddress(module, reinterpret_cast<const char*>(2)), nullptr);  // an ordinal
  int notAModule = 0;
  // A pointer to a local int is no handle LoadLibraryA gave out, so it is refused with
  // ERROR_INVALID_HANDLE.
  EXPECT_EQ(winapi::GetProcAddress(reinterpret_cast<winapi::HMODULE>(&notAModule), "BurnkitTestAnswer"),
            nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INVALID_HANDLE);
  EXPECT_EQ(winapi::FreeLibrary(module), winapi::TRUE);
  // Once freed, the handle is no longer one to look up in.
  EXPECT_EQ(winapi::GetProcAddress(module, "BurnkitTestAnswer"), nullptr);
}

TEST(FreeLibrary, FreesOnlyWhatWasLoadedAndOnlyAsOftenAsItWasLoaded) {
  TempDirectory dir;
  InstallTestLibrary(dir / "wnaspi32.dll");
  ScopedWorkingDirectory cwd(dir.path());
  winapi::HMODULE first = winapi::LoadLibraryA(".\\wnaspi32.dll");
  winapi::HMODULE second = winapi::LoadLibraryA(".\\WNASPI32.DLL");
  ASSERT_NE(first, nullptr);
  // Loading the same file twice in different case gives one handle with a count of two. The first
  // free leaves it usable, the second ends it, and a third is refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(second, first);  // one library, loaded twice
  EXPECT_EQ(winapi::FreeLibrary(first), winapi::TRUE);
  EXPECT_EQ(CallAnswer(first), 42);  // still loaded once
  EXPECT_EQ(winapi::FreeLibrary(first), winapi::TRUE);
  EXPECT_EQ(winapi::FreeLibrary(first), winapi::FALSE);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INVALID_HANDLE);
  EXPECT_EQ(winapi::FreeLibrary(nullptr), winapi::FALSE);
  int notAModule = 0;
  EXPECT_EQ(winapi::FreeLibrary(reinterpret_cast<winapi::HMODULE>(&notAModule)), winapi::FALSE);
}

// Each load opens the checked file and hands dlopen its descriptor's name in
// /proc/self/fd; the dynamic loader takes a name it has seen for the library
// it loaded by that name. Two different libraries held at once, and one
// loaded after another was freed, must each be themselves.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  // The iterator's own open descriptor is counted too, the same on every call, so two counts can
  // be compared.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(LoadLibraryA, DifferentLibrariesAreEachThemselvesHowEverTheyFollowOneAnother) {
  TempDirectory dir;
  // Counted before any load, so that the end of the test can check every freed library's
  // descriptor was closed again.
  const std::size_t descriptorsBefore = OpenDescriptors();
  InstallTestLibrary(dir / "first/wnaspi32.dll");
  std::filesystem::create_directories(dir / "second");
  // A second library with the same file name in another directory, so only its path tells it
  // apart; its entry point answers 7.
  std::filesystem::copy_file(WINAPI_OTHER_TEST_LIBRARY, dir / "second/wnaspi32.dll");
  ScopedWorkingDirectory cwd(dir.path());

  winapi::HMODULE first = winapi::LoadLibraryA(".\\first\\wnaspi32.dll");
  winapi::HMODULE second = winapi::LoadLibraryA(".\\second\\wnaspi32.dll");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(CallAnswer(first), 42);
  EXPECT_EQ(CallAnswer(second), 7);
  EXPECT_EQ(winapi::FreeLibrary(second), winapi::TRUE);
  EXPECT_EQ(winapi::FreeLibrary(first), winapi::TRUE);

  // In the other order, one at a time.
  second = winapi::LoadLibraryA(".\\second\\wnaspi32.dll");
  // Each reload after both frees answers with its own value, 7 and then 42.
  EXPECT_EQ(CallAnswer(second), 7);
  EXPECT_EQ(winapi::FreeLibrary(second), winapi::TRUE);
  first = winapi::LoadLibraryA(".\\first\\wnaspi32.dll");
  EXPECT_EQ(CallAnswer(first), 42);
  EXPECT_EQ(winapi::FreeLibrary(first), winapi::TRUE);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a freed library's descriptor stayed open";
}

}  // namespace
