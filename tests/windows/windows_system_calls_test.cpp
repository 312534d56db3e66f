// The Windows system calls' own choices, on the real system (under Wine on
// the build machines): where the manager is loaded from, that a loaded module
// is never deleted, and what process start changes. The test binary lies
// beside the simulator's wnaspi32.dll in the build's bin directory, as the
// program lies beside its manager.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "winapi/windows_system_calls.h"

#include <windows.h>

namespace {

namespace fs = std::filesystem;

std::string ModuleDirectory(HMODULE module) {
  char path[MAX_PATH * 4] = {};
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  const std::string file(path, length);
  return file.substr(0, file.find_last_of("\\/"));
}

std::string CurrentDirectory() {
  char path[MAX_PATH * 4] = {};
  const DWORD length = GetCurrentDirectoryA(sizeof path, path);
  return std::string(path, length);
}

// A directory of the test's own, made the current one, with a "wnaspi32.dll"
// in it that is no library at all: what a stranger may leave where the
// program is started.
class ElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    started_ = CurrentDirectory();
    elsewhere_ = fs::path(::testing::TempDir()) /
                 ("burnkit-elsewhere-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::create_directories(elsewhere_);
    std::ofstream(elsewhere_ / "wnaspi32.dll", std::ios::binary) << "not a library";
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere_.string().c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryA(started_.c_str());
    std::error_code ignored;
    fs::remove_all(elsewhere_, ignored);
  }
  std::string started_;
  fs::path elsewhere_;
  winapi::WindowsSystemCalls calls_;
};

TEST_F(ElsewhereTest, TheManagerComesFromTheProgramsDirectoryNotTheCurrentOne) {
  for (const char* name : {".\\wnaspi32.dll", "wnaspi32.dll", ".\\WNASPI32.DLL"}) {
    SCOPED_TRACE(name);
    const winapi::HMODULE module = calls_.LoadLibraryA(name);
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    EXPECT_EQ(ModuleDirectory(reinterpret_cast<HMODULE>(module)), winapi::ProgramDirectory());
    EXPECT_NE(calls_.GetProcAddress(module, "SendASPI32Command"), nullptr);
    EXPECT_TRUE(calls_.FreeLibrary(module));
  }
  // The stranger's file was never touched.
  std::ifstream decoy(elsewhere_ / "wnaspi32.dll", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(decoy), {}), "not a library");
}

TEST_F(ElsewhereTest, ALoadedModuleIsNeverDeletedAnotherFileIs) {
  const winapi::HMODULE module = calls_.LoadLibraryA(".\\wnaspi32.dll");
  ASSERT_NE(module, nullptr);
  const std::string path = winapi::ProgramDirectory() + "\\wnaspi32.dll";
  // By another spelling of the same file, too.
  for (const std::string& name : {path, winapi::ProgramDirectory() + "\\.\\WNASPI32.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(calls_.DeleteFileA(name.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_TRUE(calls_.FreeLibrary(module));
  // A plain file of the same name elsewhere is no loaded module.
  EXPECT_TRUE(calls_.DeleteFileA((elsewhere_ / "wnaspi32.dll").string().c_str()));
  EXPECT_FALSE(fs::exists(elsewhere_ / "wnaspi32.dll"));
}

TEST_F(ElsewhereTest, ProcessStartMakesTheProgramsDirectoryCurrentAndNamedPathsAbsolute) {
  _putenv_s("BURNKIT_SIM_CONFIG", "drives.json");
  _putenv_s("BURNKIT_SIM_TRACE", "C:\\traces\\run.jsonl");
  ASSERT_EQ(winapi::PrepareProcess(), "");
  const std::string config = std::getenv("BURNKIT_SIM_CONFIG");
  EXPECT_EQ(fs::path(config), elsewhere_ / "drives.json") << "named from where the program was started";
  EXPECT_EQ(std::string(std::getenv("BURNKIT_SIM_TRACE")), "C:\\traces\\run.jsonl") << "absolute stays";
  EXPECT_EQ(CurrentDirectory(), winapi::ProgramDirectory());
  _putenv_s("BURNKIT_SIM_CONFIG", "");
  _putenv_s("BURNKIT_SIM_TRACE", "");
}

}  // namespace
