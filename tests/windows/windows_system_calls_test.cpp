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
#include <vector>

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
  _putenv_s("BURNKIT_SPTI_TRACE", "spti.jsonl");
  ASSERT_EQ(winapi::PrepareProcess(), "");
  EXPECT_EQ(fs::path(std::getenv("BURNKIT_SPTI_TRACE")), elsewhere_ / "spti.jsonl")
      << "the real-drive manager's trace, too, where the program was started";
  const std::string config = std::getenv("BURNKIT_SIM_CONFIG");
  EXPECT_EQ(fs::path(config), elsewhere_ / "drives.json") << "named from where the program was started";
  EXPECT_EQ(std::string(std::getenv("BURNKIT_SIM_TRACE")), "C:\\traces\\run.jsonl") << "absolute stays";
  EXPECT_EQ(CurrentDirectory(), winapi::ProgramDirectory());
  _putenv_s("BURNKIT_SIM_CONFIG", "");
  _putenv_s("BURNKIT_SIM_TRACE", "");
  _putenv_s("BURNKIT_SPTI_TRACE", "");
}

// Wine's own wnaspi32.dll is a stub that Wine loads in place of the
// program's unless WINEDLLOVERRIDES=wnaspi32=n. CTest runs this case twice:
// with the override (the program's manager is loaded, nobody is told
// anything) and, as windows_system_calls_wine_stub, with Wine told to prefer
// its own (BURNKIT_EXPECT_WINE_STUB=1): the stub is let go and the person
// told the fix.
TEST(SubstitutedManager, WinesStubIsNeverTakenForTheProgramsManager) {
  const bool stubExpected = std::getenv("BURNKIT_EXPECT_WINE_STUB") != nullptr;
  const std::string asked = winapi::ProgramDirectory() + "\\wnaspi32.dll";
  // The fact itself, without our layer: which file the system loads.
  const HMODULE raw = LoadLibraryExA(asked.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(raw, nullptr);
  // Wine names the file asked for either way; its builtin carries its mark.
  EXPECT_EQ(ModuleDirectory(raw), winapi::ProgramDirectory());
  const bool builtin = std::string(reinterpret_cast<const char*>(raw) + 0x40, 16) == "Wine builtin DLL";
  FreeLibrary(raw);
  EXPECT_EQ(builtin, stubExpected);

  std::vector<std::string> notices;
  winapi::SetSubstituteManagerNotice([&](const std::string& text) { notices.push_back(text); });
  winapi::WindowsSystemCalls calls;
  const winapi::HMODULE module = calls.LoadLibraryA(".\\wnaspi32.dll");
  winapi::SetSubstituteManagerNotice(nullptr);
  if (stubExpected) {
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("WINEDLLOVERRIDES=wnaspi32=n"), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find(asked), std::string::npos) << notices[0];
    EXPECT_EQ(GetModuleHandleA("wnaspi32.dll"), nullptr) << "the stub is let go again";
  } else {
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(calls.FreeLibrary(module));
  }
}

}  // namespace
