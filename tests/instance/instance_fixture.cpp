/*
 * Gives each test a private runtime directory under its temporary root, created with mode 0700 and
 * set in this process as well, so the test's queries and the copies it starts meet only each
 * other. Start sets that directory and Qt's offscreen platform in every copy's environment.
 */
#include "instance_fixture.h"

#include <filesystem>
#include <sys/stat.h>

#include "winapi/window_client.h"

namespace instancetest {

InstanceTest::InstanceTest() : runtime(root / "run") {
  ::mkdir(runtime.c_str(), 0700);
  // This process asks the copies too, through the same directory.
  env = std::make_unique<testsupport::ScopedEnv>("XDG_RUNTIME_DIR", runtime.c_str());
}

std::string InstanceTest::WorkingDirectory(const std::string& name) {
  const std::string path = root / name;
  std::filesystem::create_directories(path);
  return path;
}

std::unique_ptr<testsupport::ChildProcess> InstanceTest::Start(
    std::vector<std::string> argv, const std::string& workingDirectory,
    std::map<std::string, std::optional<std::string>> environment) {
  // These two are assigned over the caller's entries, so a caller's value for either is replaced.
  environment["XDG_RUNTIME_DIR"] = runtime;
  environment["QT_QPA_PLATFORM"] = "offscreen";
  return std::make_unique<testsupport::ChildProcess>(
      testsupport::ChildProcess::Options{std::move(argv), std::move(environment), workingDirectory});
}

std::optional<winapi::RunningCopyStatus> InstanceTest::AwaitRunningCopy(const std::string& title) {
  std::optional<winapi::RunningCopyStatus> status;
  // The lambda keeps each answer, so the last one is returned, or nullopt if none came before the
  // time-out.
  testsupport::WaitUntil([&] { return (status = winapi::QueryRunningCopy(title)).has_value(); },
                         kStartTimeout);
  return status;
}

std::string InstanceTest::DirectoryWithLoadMarker(const std::string& name) {
  const std::string directory = WorkingDirectory(name);
  // With default options copy_file throws if the file exists, so each name can take a marker only
  // once per test.
  std::filesystem::copy_file(LOAD_MARKER_LIBRARY, directory + "/wnaspi32.dll");
  return directory;
}

}  // namespace instancetest
