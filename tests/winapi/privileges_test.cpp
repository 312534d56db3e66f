/*
 * Checks the privilege calls used before a restart: OpenProcessToken, LookupPrivilegeValueA,
 * AdjustTokenPrivileges and CloseHandle succeed in sequence and leave ERROR_SUCCESS, while bad
 * arguments give FALSE and, where checked, a specific last error.
 */
#include <gtest/gtest.h>

#include "winapi/winapi.h"

namespace {

// There are no privileges to adjust on this platform: the program's sequence
// before the restart succeeds and changes nothing.
TEST(Privileges, TheShutdownPrivilegeSequenceSucceeds) {
  winapi::HANDLE token = nullptr;
  ASSERT_EQ(winapi::OpenProcessToken(winapi::GetCurrentProcess(),
                                     winapi::TOKEN_ADJUST_PRIVILEGES | winapi::TOKEN_QUERY, &token),
            winapi::TRUE);
  ASSERT_NE(token, nullptr);
  winapi::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  ASSERT_EQ(winapi::LookupPrivilegeValueA(nullptr, winapi::SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid),
            winapi::TRUE);
  privileges.Privileges[0].Attributes = winapi::SE_PRIVILEGE_ENABLED;
  // Passing no buffer for the previous state (0, nullptr, nullptr) is accepted.
  EXPECT_EQ(winapi::AdjustTokenPrivileges(token, winapi::FALSE, &privileges, 0, nullptr, nullptr), winapi::TRUE);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_SUCCESS);
  EXPECT_EQ(winapi::CloseHandle(token), winapi::TRUE);
}

TEST(Privileges, WrongArgumentsFailWithoutHarm) {
  EXPECT_EQ(winapi::OpenProcessToken(winapi::GetCurrentProcess(), winapi::TOKEN_QUERY, nullptr), winapi::FALSE);
  winapi::HANDLE token = nullptr;
  int other = 0;
  // An address that did not come from GetCurrentProcess is refused, and the out-parameter is left
  // null.
  EXPECT_EQ(winapi::OpenProcessToken(&other, winapi::TOKEN_QUERY, &token), winapi::FALSE);
  EXPECT_EQ(token, nullptr);
  winapi::LUID luid{};
  // A privilege name other than the shutdown one is unknown, giving ERROR_NO_SUCH_PRIVILEGE.
  EXPECT_EQ(winapi::LookupPrivilegeValueA(nullptr, "SeDebugPrivilege", &luid), winapi::FALSE);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_NO_SUCH_PRIVILEGE);
  EXPECT_EQ(winapi::LookupPrivilegeValueA(nullptr, winapi::SE_SHUTDOWN_NAME, nullptr), winapi::FALSE);
  // Naming a system to look up on is refused; only nullptr for the local one is accepted.
  EXPECT_EQ(winapi::LookupPrivilegeValueA("\\\\server", winapi::SE_SHUTDOWN_NAME, &luid), winapi::FALSE);
  EXPECT_EQ(winapi::AdjustTokenPrivileges(&other, winapi::FALSE, nullptr, 0, nullptr, nullptr), winapi::FALSE);
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INVALID_HANDLE);
}

}  // namespace
