// LoadLibraryA runs a library's code with the user's rights, so it refuses one
// that anybody but root or the user could have written or put in place: the
// file, the directory that holds it, and every link and directory on the way
// from the name to the real file. One line on standard error names the file
// and says why.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "temp_directory.h"
#include "winapi/trusted_library.h"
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
      // Whoever may rename entries in a directory on the way may swap what
      // lies beyond it, between any check and the load: every directory from
      // the start of the walk is held to the rule, not only the last one.
      {"a link into a private directory inside a directory any user may write",
       [](const Place& p) {
         p.Directory("open", 0777);
         p.Directory("open/lib", 0700);
         p.Library("open/lib/real.dll");
         p.Link("work/wnaspi32.dll", p / "open/lib/real.dll");
       },
       "it leads to <root>/open/lib/real.dll, and any user may write to the directory <root>/open on its way "
       "(mode 0777)"},
      {"a link through a sticky shared directory, as /tmp, whose next directory is ours",
       [](const Place& p) {
         p.Directory("shared", 01777);
         p.Directory("shared/lib", 0755);
         p.Library("shared/lib/real.dll");
         p.Link("work/wnaspi32.dll", p / "shared/lib/real.dll");
       },
       ""},
      {"a relative link through a parent directory its group may write",
       [](const Place& p) {
         p.Directory("group", 0770);
         p.Directory("group/lib", 0700);
         p.Library("group/lib/real.dll");
         p.Link("work/wnaspi32.dll", "../group/lib/real.dll");
       },
       "it leads to <root>/group/lib/real.dll, and the members of group <gid> may write to the directory "
       "<root>/group on its way (mode 0770)"},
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
      {"a link that another user put in a sticky shared directory on the way",
       [](const Place& p) {
         p.Directory("shared", 01777);
         p.Library("lib/real.dll");
         p.Link("shared/hop", p / "lib");
         ::lchown((p / "shared/hop").c_str(), 65534, 65534);
         p.Link("work/wnaspi32.dll", p / "shared/hop/real.dll");
       },
       "it leads to <root>/shared/hop/real.dll, and the link <root>/shared/hop belongs to user 65534, neither root "
       "nor you",
       true},
      {"a directory of another user on the way to a private one",
       [](const Place& p) {
         p.Directory("theirs", 0755);
         p.Directory("theirs/mine", 0700);
         p.Library("theirs/mine/real.dll");
         ::chown((p / "theirs").c_str(), 65534, 65534);
         p.Link("work/wnaspi32.dll", p / "theirs/mine/real.dll");
       },
       "it leads to <root>/theirs/mine/real.dll, and the directory <root>/theirs on its way belongs to user 65534, "
       "neither root nor you",
       true},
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

// The check and the load see one file. Whatever the path leads to after the
// check (here its directory swapped with another, as a renameat2 exchange by
// someone who may change the directory above would do), what loads is the
// descriptor that was checked. Which of the two is told by the contents: the
// other one is no library at all.
TEST(OpenTrustedLibrary, WhatLoadsIsTheFileThatWasCheckedWhateverThePathLeadsToAfterwards) {
  TempDirectory root;
  fs::create_directories(root / "checked");
  fs::create_directories(root / "swapped");
  fs::copy_file(WINAPI_TEST_LIBRARY, root / "checked/wnaspi32.dll");
  std::ofstream(root / "swapped/wnaspi32.dll") << "not a library\n";
  ::unsetenv("BURNKIT_TEST_LIBRARY_RAN");

  winapi::TrustedLibrary library = winapi::OpenTrustedLibrary(root / "checked/wnaspi32.dll", ::geteuid());
  ASSERT_EQ(library.refusal, "");
  ASSERT_TRUE(library.file.Valid());
  ASSERT_EQ(::renameat2(AT_FDCWD, (root / "checked").c_str(), AT_FDCWD, (root / "swapped").c_str(), RENAME_EXCHANGE),
            0);

  const std::string opened = "/proc/self/fd/" + std::to_string(library.file.Get());
  void* handle = ::dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(handle, "BurnkitTestAnswer"), nullptr);
  EXPECT_NE(std::getenv("BURNKIT_TEST_LIBRARY_RAN"), nullptr);
  ::dlclose(handle);
  // The path itself now leads to the other file, which is no library.
  EXPECT_EQ(::dlopen((root / "checked/wnaspi32.dll").c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
}

}  // namespace
