// A title registered by a process without a Qt application object: nothing
// would serve a socket there (other copies would wait out their time-out on
// it), so there is none, and only the process itself finds the window.
#include <chrono>
#include <filesystem>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_directory.h"
#include "winapi/object_names.h"
#include "winapi/window_client.h"
#include "winapi/winapi.h"

namespace {

using namespace std::chrono_literals;

class QuietWindow : public winapi::TopLevelWindow {
 public:
  bool IsMinimized() override { return false; }
  void Restore() override {}
  void RaiseLastActivePopup() override { ++raises; }
  int raises = 0;
};

TEST(WindowWithoutApplication, IsFoundOnlyByThisProcessAndCostsOthersNoWait) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  testsupport::TempDirectory runtime;
  testsupport::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  QuietWindow window;
  auto registration = winapi::Sys().RegisterTopLevelWindow("ZOV Rembrick", window);

  winapi::HWND found = winapi::FindWindowA(nullptr, "ZOV Rembrick");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(winapi::SetForegroundWindow(found), winapi::TRUE);
  EXPECT_EQ(window.raises, 1);
  EXPECT_FALSE(std::filesystem::exists(*winapi::WindowSocketPath("ZOV Rembrick")));

  testsupport::ChildProcess other({{WINAPI_TEST_PEER, "find", "ZOV Rembrick"}, {}, {}});
  EXPECT_EQ(other.ReadLine(30s), "none");
  EXPECT_EQ(other.WaitForExit(30s), 0);
}

}  // namespace
