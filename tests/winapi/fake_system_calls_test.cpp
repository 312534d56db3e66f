/*
 * Checks a recording fake of the Windows-style system calls. While a ScopedSystemCalls guard
 * lives, winapi::Sys() returns the fake, and each winapi:: call is answered from state the test
 * seeds: running copies, registered windows, libraries, files, version, directories and inhibitor
 * availability. The fake also logs each call, which tests read back as ToString lines, as
 * CallNames or through CallCount. Handles appear in the log by kind and order of issue, as
 * window#1 then popup#2. Registrations and inhibitions that the fake hands out may be destroyed
 * after the fake itself.
 */
#include "winapi/fake/fake_system_calls.h"

#include "winapi/shutdown_inhibitor.h"

#include <gtest/gtest.h>

namespace {

using winapi::FakeSystemCalls;
using winapi::ScopedSystemCalls;

// Entry points handed to AddLibrary, so a call through what GetProcAddress returns for
// GetASPI32SupportInfo gives 0x0102.
int SupportInfo() { return 0x0102; }
int SendCommand(void*) { return 1; }

// A window the test owns and registers by title. It starts minimized so IsIconic reports TRUE,
// Restore clears that, and each raise of its popup is counted.
class SimpleWindow : public winapi::TopLevelWindow {
 public:
  bool IsMinimized() override { return minimized; }
  void Restore() override { minimized = false; }
  void RaiseLastActivePopup() override { ++raised; }
  bool minimized = true;
  int raised = 0;
};

// Guards nest: when the inner guard ends the outer fake is back in force, and when the outer one
// ends whatever was in place before the test returns.
TEST(FakeSystemCalls, TheGuardPutsTheFakeInPlaceAndTheRealOneBack) {
  winapi::SystemCalls& before = winapi::Sys();
  {
    FakeSystemCalls fake;
    ScopedSystemCalls use(fake);
    EXPECT_EQ(&winapi::Sys(), &fake);
    {
      FakeSystemCalls inner;
      ScopedSystemCalls useInner(inner);
      EXPECT_EQ(&winapi::Sys(), &inner);
    }
    EXPECT_EQ(&winapi::Sys(), &fake);
  }
  EXPECT_EQ(&winapi::Sys(), &before);
}

TEST(FakeSystemCalls, ARunningCopyIsFoundInAnyCaseAndTheHandOverIsRecorded) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // Title lookup ignores case, so the lower-case search below finds this copy. Being iconic with a
  // popup, it takes the restore-then-raise-popup path.
  fake.AddRunningCopy("ZOV Rembrick", /*iconic=*/true, /*showsPopup=*/true);

  winapi::HWND window = winapi::FindWindowA(nullptr, "zov rembrick");
  ASSERT_NE(window, nullptr);
  winapi::HWND popup = winapi::GetLastActivePopup(window);
  EXPECT_NE(popup, window);
  // Makes the hand-over a second instance would make: restore only if iconic, then bring the popup
  // forward. The copy then shows one restore, no longer iconic, and the raise counted on the popup
  // rather than the window.
  if (winapi::IsIconic(window)) winapi::ShowWindow(window, winapi::SW_RESTORE);
  winapi::SetForegroundWindow(popup);

  const winapi::FakeRunningCopy* copy = fake.RunningCopy("ZOV Rembrick");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->restores, 1);
  EXPECT_FALSE(copy->iconic);
  EXPECT_EQ(copy->raisedPopup, 1);
  EXPECT_EQ(copy->raisedWindow, 0);
  std::vector<std::string> calls;
  for (const auto& call : fake.Calls()) calls.push_back(call.ToString());
  // The log keeps arguments and results as text, with SW_RESTORE written as its value 9 and each
  // handle by kind and number.
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "FindWindowA(null, \"zov rembrick\") -> window#1",
                       "GetLastActivePopup(window#1) -> popup#2",
                       "IsIconic(window#1) -> TRUE",
                       "ShowWindow(window#1, 9) -> TRUE",
                       "SetForegroundWindow(popup#2) -> TRUE",
                   }));
  // No copy with this title was added, so the lookup gives null.
  EXPECT_EQ(winapi::FindWindowA(nullptr, " BurnkitXR v4.7"), nullptr);
}

TEST(FakeSystemCalls, WithoutAPopupTheWindowItselfIsRaised) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  fake.AddRunningCopy("ZOV Rembrick");
  winapi::HWND window = winapi::FindWindowA(nullptr, "ZOV Rembrick");
  // Without a popup, GetLastActivePopup hands back the window itself. Raising its result therefore
  // counts on raisedWindow, and since the copy is not iconic nothing is restored.
  EXPECT_EQ(winapi::GetLastActivePopup(window), window);
  EXPECT_EQ(winapi::IsIconic(window), winapi::FALSE);
  winapi::SetForegroundWindow(winapi::GetLastActivePopup(window));
  EXPECT_EQ(fake.RunningCopy("zov rembrick")->raisedWindow, 1);
  EXPECT_EQ(fake.RunningCopy("zov rembrick")->restores, 0);
}

TEST(FakeSystemCalls, ARegisteredTitleIsFoundUntilItsRegistrationEnds) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  SimpleWindow window;
  // The returned registration owns the title's entry. While it lives, FindWindowA finds the title
  // in any case, IsIconic answers from IsMinimized, SW_RESTORE reaches Restore and raising the
  // popup reaches RaiseLastActivePopup. Resetting it removes the title.
  auto registration = winapi::Sys().RegisterTopLevelWindow("ZOV Rembrick", window);
  EXPECT_EQ(fake.RegisteredTitles(), std::vector<std::string>{"ZOV Rembrick"});
  winapi::HWND found = winapi::FindWindowA(nullptr, "ZOV REMBRICK");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(winapi::IsIconic(found), winapi::TRUE);
  winapi::ShowWindow(found, winapi::SW_RESTORE);
  EXPECT_FALSE(window.minimized);
  winapi::SetForegroundWindow(winapi::GetLastActivePopup(found));
  EXPECT_EQ(window.raised, 1);
  registration.reset();
  EXPECT_TRUE(fake.RegisteredTitles().empty());
  EXPECT_EQ(winapi::FindWindowA(nullptr, "ZOV Rembrick"), nullptr);
}

TEST(FakeSystemCalls, ARegistrationMayOutliveTheFake) {
  SimpleWindow window;
  std::unique_ptr<winapi::TitleRegistration> registration;
  {
    FakeSystemCalls fake;
    // No guard is in place here: the registration is taken straight from the fake and reset only
    // after the fake's scope has closed.
    registration = fake.RegisterTopLevelWindow("ZOV Rembrick", window);
  }
  registration.reset();  // must not touch the fake that is gone
  SUCCEED();
}

TEST(FakeSystemCalls, TheMutexExistsWhenSetSoOrWhenCreatedTwice) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // The first create of a name leaves ERROR_SUCCESS, and a second while the first is open leaves
  // ERROR_ALREADY_EXISTS. Both handles count as open until each is closed.
  winapi::HANDLE first = winapi::CreateMutexA(nullptr, winapi::FALSE, "start-up");
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  winapi::HANDLE second = winapi::CreateMutexA(nullptr, winapi::FALSE, "start-up");
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(fake.OpenMutexes().size(), 2u);
  winapi::CloseHandle(first);
  winapi::CloseHandle(second);
  EXPECT_TRUE(fake.OpenMutexes().empty());
  // Forces the already-exists answer even though no mutex of that name is open any more.
  fake.SetMutexAlreadyExists(true);
  winapi::CreateMutexA(nullptr, winapi::FALSE, "start-up");
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_ALREADY_EXISTS);
  // GetLastError is counted by CallCount but left out of CallNames, which lists only the five
  // mutex and handle calls.
  EXPECT_EQ(fake.CallNames(), (std::vector<std::string>{"CreateMutexA", "CreateMutexA", "CloseHandle",
                                                        "CloseHandle", "CreateMutexA"}));
  EXPECT_EQ(fake.CallCount("GetLastError"), 3);
}

TEST(FakeSystemCalls, LibrariesAnswerWithTheTestsFunctionsAndCountTheirFrees) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // Libraries are keyed by path and given a table from entry-point name to the test's own
  // functions; the partial one lacks SendASPI32Command.
  fake.AddLibrary(".\\wnaspi32.dll", {{"GetASPI32SupportInfo", &SupportInfo}, {"SendASPI32Command", &SendCommand}});
  fake.AddLibrary(".\\partial.dll", {{"GetASPI32SupportInfo", &SupportInfo}});

  winapi::HMODULE module = winapi::LoadLibraryA("./WNASPI32.DLL");  // any case, either separator
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(fake.LibraryHandle(".\\wnaspi32.dll"), module);
  // The FARPROC is cast back to the type SupportInfo has, so the call returns 0x0102.
  auto support = reinterpret_cast<int (*)()>(winapi::GetProcAddress(module, "GetASPI32SupportInfo"));
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support(), 0x0102);
  EXPECT_EQ(winapi::GetProcAddress(module, "Missing"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_PROC_NOT_FOUND);

  winapi::HMODULE partial = winapi::LoadLibraryA(".\\partial.dll");
  EXPECT_EQ(winapi::GetProcAddress(partial, "SendASPI32Command"), nullptr);
  EXPECT_EQ(winapi::LoadLibraryA(".\\absent.dll"), nullptr);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_MOD_NOT_FOUND);

  // Load and free counts are kept apart, and a free is counted even when it fails. Two frees of a
  // module loaded once give TRUE then FALSE, with FreeCount 2 against LoadCount 1.
  EXPECT_EQ(fake.FreeCount(module), 0);
  EXPECT_EQ(winapi::FreeLibrary(module), winapi::TRUE);
  EXPECT_EQ(winapi::FreeLibrary(module), winapi::FALSE);  // freed more often than loaded
  EXPECT_EQ(fake.LoadCount(module), 1);
  EXPECT_EQ(fake.FreeCount(module), 2);
  EXPECT_EQ(winapi::FreeLibrary(nullptr), winapi::FALSE);
}

TEST(FakeSystemCalls, DeleteFileAComparesPathsAsTheOriginalPlatformDoes) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  fake.AddFile("C:\\Burnkit\\wnaspi32.dll");
  fake.AddFile("C:\\Burnkit\\other.dll");
  // Paths match without regard to case or separator, so this forward-slash, lower-case form
  // removes the backslash entry while the other file stays. The repeated delete then finds
  // nothing.
  EXPECT_EQ(winapi::DeleteFileA("c:/burnkit/Wnaspi32.dll"), winapi::TRUE);
  EXPECT_FALSE(fake.FileExists("C:\\Burnkit\\wnaspi32.dll"));
  EXPECT_TRUE(fake.FileExists("C:\\Burnkit\\other.dll"));
  EXPECT_EQ(winapi::DeleteFileA("C:\\Burnkit\\Wnaspi32.dll"), winapi::FALSE);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_FILE_NOT_FOUND);
}

TEST(FakeSystemCalls, VersionAndDirectoriesFollowTheRealCallsRules) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // The major, minor and platform values set here (4, 10 and 1) are what GetVersionExA reports
  // below.
  fake.SetVersion(4, 10, 1998, 1);
  fake.SetCurrentDirectory("C:\\Program Files\\Burnkit");
  winapi::OSVERSIONINFOA info{};
  // The fake accepts a structure size of 148 and refuses 156 with FALSE, so the size must be set
  // before the call.
  info.dwOSVersionInfoSize = 148;
  ASSERT_EQ(winapi::GetVersionExA(&info), winapi::TRUE);
  EXPECT_EQ(info.dwMajorVersion, 4u);
  EXPECT_EQ(info.dwMinorVersion, 10u);
  EXPECT_EQ(info.dwPlatformId, 1u);
  info.dwOSVersionInfoSize = 156;
  EXPECT_EQ(winapi::GetVersionExA(&info), winapi::FALSE);

  // The directory C:\Program Files\Burnkit is 24 characters long. With an 8-byte buffer the call
  // returns 25, the size needed including the terminator, and writes nothing. With 64 bytes it
  // copies the path and returns 24, the length without the terminator.
  char small[8] = "xxxxxxx";
  EXPECT_EQ(winapi::GetCurrentDirectoryA(sizeof small, small), 25u);
  EXPECT_STREQ(small, "xxxxxxx");
  char buffer[64];
  EXPECT_EQ(winapi::GetCurrentDirectoryA(sizeof buffer, buffer), 24u);
  EXPECT_STREQ(buffer, "C:\\Program Files\\Burnkit");
  // This call takes the buffer first and the size second, the reverse of GetCurrentDirectoryA, and
  // fills in the 19-character C:\Windows\System32.
  EXPECT_EQ(winapi::GetSystemDirectoryA(buffer, sizeof buffer), 19u);
  EXPECT_STREQ(buffer, "C:\\Windows\\System32");
}

TEST(FakeSystemCalls, TheRestartOnlyRecords) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // The restart sequence runs against the fake alone, which logs each step and answers TRUE. Of
  // the five entries, the first comes before OpenProcessToken and is left unchecked.
  winapi::HANDLE token = nullptr;
  ASSERT_EQ(winapi::OpenProcessToken(winapi::GetCurrentProcess(),
                                     winapi::TOKEN_ADJUST_PRIVILEGES | winapi::TOKEN_QUERY, &token),
            winapi::TRUE);
  winapi::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  winapi::LookupPrivilegeValueA(nullptr, winapi::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid);
  privileges.Privileges[0].Attributes = winapi::SE_PRIVILEGE_ENABLED;
  winapi::AdjustTokenPrivileges(token, winapi::FALSE, &privileges, 0, nullptr, nullptr);
  winapi::ExitWindowsEx(winapi::EWX_REBOOT | winapi::EWX_FORCE, 0);
  const auto& calls = fake.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[1].ToString(), "OpenProcessToken(process, 0x28) -> TRUE");
  EXPECT_EQ(calls[2].ToString(), "LookupPrivilegeValueA(null, \"SeShutdownPrivilege\") -> TRUE");
  // The privileges structure is logged by count, LUID and attributes; the LUID is the one
  // LookupPrivilegeValueA filled in.
  EXPECT_EQ(calls[3].ToString(),
            "AdjustTokenPrivileges(token, FALSE, {count 1, luid 19, attributes 0x2}, 0, null, null) -> TRUE");
  EXPECT_EQ(calls[4].ToString(), "ExitWindowsEx(0x6, 0) -> TRUE");
}

TEST(FakeSystemCalls, TheShutdownInhibitorIsRecordedWhenTakenAndWhenReleasedOnce) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // The inhibitor asks under the name Burnkit with kInhibitorWhy as the reason, and each
  // inhibition is numbered in order of issue.
  const std::string taken = std::string("InhibitShutdown(\"Burnkit\", \"") + winapi::kInhibitorWhy + "\") -> ";
  {
    winapi::ShutdownInhibitor inhibitor;
    EXPECT_TRUE(inhibitor.Held());
    EXPECT_EQ(fake.HeldShutdownInhibitions(), 1);
    // Release gives the lock back once. The second Release records nothing, so the log holds one
    // release for inhibition#1.
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Held());
    inhibitor.Release();
    EXPECT_EQ(fake.HeldShutdownInhibitions(), 0);
  }
  {
    // Left held, this inhibitor is released by its destructor, and the log shows that release
    // after the ExitWindowsEx made while it was held.
    winapi::ShutdownInhibitor released_at_its_end;
    winapi::ExitWindowsEx(winapi::EWX_REBOOT, 0);
  }
  const auto& calls = fake.Calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].ToString(), taken + "inhibition#1");
  EXPECT_EQ(calls[1].ToString(), "ReleaseShutdownInhibition(inhibition#1) -> done");
  EXPECT_EQ(calls[2].ToString(), taken + "inhibition#2");
  EXPECT_EQ(calls[3].ToString(), "ExitWindowsEx(0x2, 0) -> TRUE");
  EXPECT_EQ(calls[4].ToString(), "ReleaseShutdownInhibition(inhibition#2) -> done");
  EXPECT_EQ(fake.HeldShutdownInhibitions(), 0);
}

TEST(FakeSystemCalls, WithoutLogindTheInhibitorHoldsNothing) {
  FakeSystemCalls fake;
  ScopedSystemCalls use(fake);
  // With the inhibitor unavailable, InhibitShutdown yields null, Held is false, and the
  // inhibitor's end records no release.
  fake.SetShutdownInhibitorAvailable(false);
  {
    winapi::ShutdownInhibitor inhibitor;
    EXPECT_FALSE(inhibitor.Held());
  }
  EXPECT_EQ(fake.CallNames(), std::vector<std::string>{"InhibitShutdown"});
  EXPECT_EQ(fake.Calls()[0].result, "null");
}

TEST(FakeSystemCalls, AnInhibitionMayOutliveTheFake) {
  std::unique_ptr<winapi::ShutdownInhibition> inhibition;
  {
    FakeSystemCalls fake;
    // Taken straight from the fake with no guard in place, and reset only after the fake is gone.
    inhibition = fake.InhibitShutdown("Burnkit", "why");
  }
  inhibition.reset();  // nothing to record into any more, and no crash
}

}  // namespace
