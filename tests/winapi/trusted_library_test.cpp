// LoadLibraryA runs a library's code with the user's rights, so it refuses one
// that anybody but root or the user could have written or put in place: the
// file, the directory that holds it, and every link and directory on the way
// from the name to the real file. One line on standard error names the file
// and says why.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "winapi/winapi.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedWorkingDirectory;
using testsupport::TempDirectory;

// Where each row builds its case: `root` is private to the test (0700).
struct Place {
  const TempDirectory& root;
  std::string operator/(const std::string& name) const { return root / name; }
  void Library(const std::string& name, mode_t mode = 0755) const {
    fs::create_directories(fs::path(root / name).parent_path());
    fs::copy_file(WINAPI_TEST_LIBRARY, root / name);
    ::chmod((root / name).c_str(), mode);
  }
  void Directory(const std::string& name, mode_t mode) const {
    fs::create_directories(root / name);
    ::chmod((root / name).c_str(), mode);
  }
  void Link(const std::string& name, const std::string& target) const { fs::create_symlink(target, root / name); }
};

struct Row {
  const char* name;
  // Builds the case; the program's directory is `work` (0700 unless the row
  // changes it), and it loads .\wnaspi32.dll there.
  std::function<void(const Place&)> build;
  // Empty: loaded. Otherwise the reason, with <root> standing for the test's
  // directory.
  std::string refusal;
  bool needsRoot = false;
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(LoadLibraryA, LoadsOnlyWhatNobodyButRootOrTheUserCouldHaveChanged) {
  const std::vector<Row> rows = {
      {"a private file in a private directory", [](const Place& p) { p.Library("work/wnaspi32.dll"); }, ""},
      {"a file only its owner may write, its name in capitals",
       [](const Place& p) { p.Library("work/WNASPI32.DLL", 0500); }, ""},
      {"a relative link to a private file",
       [](const Place& p) {
         p.Library("lib/real.dll");
         p.Link("work/wnaspi32.dll", "../lib/real.dll");
       },
       ""},
      {"a link to an installed manager's place: root's or ours, 0755",
       [](const Place& p) {
         p.Directory("prefix/lib/burnkit/sg", 0755);
         p.Library("prefix/lib/burnkit/sg/wnaspi32.dll");
         p.Link("work/wnaspi32.dll", p / "prefix/lib/burnkit/sg/wnaspi32.dll");
       },
       ""},
      {"a file any user may write", [](const Place& p) { p.Library("work/wnaspi32.dll", 0757); },
       "any user may write to it (mode 0757)"},
      {"a file its group may write", [](const Place& p) { p.Library("work/wnaspi32.dll", 0775); },
       "the members of group <gid> may write to it (mode 0775)"},
      {"a directory any user may write",
       [](const Place& p) {
         p.Library("work/wnaspi32.dll");
         ::chmod((p / "work").c_str(), 0777);
       },
       "any user may write to its directory <root>/work (mode 0777)"},
      {"a sticky directory any user may write, as /tmp",
       [](const Place& p) {
         p.Library("work/wnaspi32.dll");
         ::chmod((p / "work").c_str(), 01777);
       },
       "any user may write to its directory <root>/work (mode 1777)"},
      {"a directory its group may write",
       [](const Place& p) {
         p.Library("work/wnaspi32.dll");
         ::chmod((p / "work").c_str(), 0770);
       },
       "the members of group <gid> may write to its directory <root>/work (mode 0770)"},
      {"a link to a file in a directory any user may write",
       [](const Place& p) {
         p.Directory("open", 0777);
         p.Library("open/real.dll");
         p.Link("work/wnaspi32.dll", p / "open/real.dll");
       },
       "it leads to <root>/open/real.dll, and any user may write to its directory <root>/open (mode 0777)"},
      {"a link to a file any user may write",
       [](const Place& p) {
         p.Library("lib/real.dll", 0777);
         p.Link("work/wnaspi32.dll", p / "lib/real.dll");
       },
       "it leads to <root>/lib/real.dll, and any user may write to it (mode 0777)"},
      {"a link to a private file, the link in a directory any user may write",
       [](const Place& p) {
         p.Library("lib/real.dll");
         p.Link("work/wnaspi32.dll", p / "lib/real.dll");
         ::chmod((p / "work").c_str(), 0777);
       },
       "any user may write to its directory <root>/work (mode 0777)"},
      {"a chain of links whose middle link lies in a directory any user may write",
       [](const Place& p) {
         p.Library("lib/real.dll");
         p.Directory("open", 0777);
         p.Link("open/middle.dll", p / "lib/real.dll");
         p.Link("work/wnaspi32.dll", p / "open/middle.dll");
       },
       "it leads to <root>/open/middle.dll, and any user may write to its directory <root>/open (mode 0777)"},
      {"a pipe by the manager's name, which would block the load",
       [](const Place& p) {
         fs::create_directories(p / "work");
         ::mkfifo((p / "work/wnaspi32.dll").c_str(), 0600);
       },
       "it is not a regular file"},
      {"a file of another user", [](const Place& p) {
         p.Library("work/wnaspi32.dll");
         ::chown((p / "work/wnaspi32.dll").c_str(), 65534, 65534);
       },
       "it belongs to user 65534, neither root nor you", true},
      {"a directory of another user", [](const Place& p) {
         p.Library("work/wnaspi32.dll");
         ::chmod((p / "work").c_str(), 0755);
         ::chown((p / "work").c_str(), 65534, 65534);
       },
       "its directory <root>/work belongs to user 65534, neither root nor you", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsRoot && ::geteuid() != 0) {
      // Only root can give a file to another user; the rule is the same.
      std::printf("skipped without root: %s\n", row.name);
      continue;
    }
    TempDirectory root;
    const Place place{root};
    fs::create_directories(root / "work");
    ::chmod((root / "work").c_str(), 0700);
    row.build(place);
    ScopedWorkingDirectory cwd(root / "work");
    ::unsetenv("BURNKIT_TEST_LIBRARY_RAN");

    ::testing::internal::CaptureStderr();
    const winapi::HMODULE module = winapi::LoadLibraryA(".\\wnaspi32.dll");
    const winapi::DWORD error = winapi::GetLastError();
    const std::string said = ::testing::internal::GetCapturedStderr();
    const bool ran = std::getenv("BURNKIT_TEST_LIBRARY_RAN") != nullptr;
    if (module != nullptr) winapi::FreeLibrary(module);

    if (row.refusal.empty()) {
      EXPECT_NE(module, nullptr);
      EXPECT_TRUE(ran);
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(error, winapi::ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ran) << "the refused library's code ran";
    std::string named = "wnaspi32.dll";
    for (const auto& entry : fs::directory_iterator(root / "work")) named = entry.path().filename().string();
    const std::string reason =
        Replace(Replace(row.refusal, "<root>", root.path()), "<gid>", std::to_string(::getegid()));
    EXPECT_EQ(said, "burnkit: refusing to load " + root.path() + "/work/" + named + ": " + reason + "\n");
  }
}

}  // namespace
