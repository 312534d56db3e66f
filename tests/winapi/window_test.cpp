// Finding a running copy by its title and handing it the foreground, with the
// copy in this process, in a child process, hung, dead, or not ours.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "child_process.h"
#include "temp_directory.h"
#include "winapi/object_names.h"
#include "winapi/window_client.h"
#include "winapi/winapi.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ChildProcess;
using testsupport::ScopedEnv;
using testsupport::TempDirectory;

// The wait for a child's first line and for each reply it sends back to the test.
constexpr auto kStartTimeout = 30s;
constexpr char kTitle[] = "ZOV Rembrick";

// One QCoreApplication for the whole binary, made on first use; argc and argv are static because
// the application keeps using them for its lifetime.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "winapi_window_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// A window whose minimized state changes only through Restore; restores and raises count the calls
// so each test can check what a request did.
class TestWindow : public winapi::TopLevelWindow {
 public:
  explicit TestWindow(std::string caption, bool minimized = false)
      : caption_(std::move(caption)), minimized_(minimized) {}
  bool IsMinimized() override { return minimized_; }
  void Restore() override {
    minimized_ = false;
    ++restores;
  }
  void RaiseLastActivePopup() override { ++raises; }
  std::string LastActivePopupCaption() override { return caption_; }

  int restores = 0;
  int raises = 0;

 private:
  std::string caption_;
  bool minimized_;
};

class WindowTest : public ::testing::Test {
 protected:
  // Makes sure the application exists before any window is registered or served.
  void SetUp() override { App(); }

  std::unique_ptr<ChildProcess> Peer(std::vector<std::string> args) {
    args.insert(args.begin(), WINAPI_TEST_PEER);
    // Puts the helper binary in front of the arguments, so each call names only the peer's mode
    // and its title.
    return std::make_unique<ChildProcess>(ChildProcess::Options{args, {}, {}});
  }

  // Reads the child's next line while this process's event loop serves the
  // windows it registered.
  std::optional<std::string> ReadLineServing(ChildProcess& child, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      // Alternates 10 ms of event processing with a 10 ms wait for a line, so a child asking a
      // window of this process is answered while the test waits; a plain blocking read would leave
      // the child's request unserved.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (auto line = child.ReadLine(10ms)) return line;
    }
    return std::nullopt;
  }

  // Dereferences without a check: the tests expect every title they use to give a socket path.
  std::string SocketPath(const std::string& title) { return *winapi::WindowSocketPath(title); }

  TempDirectory runtime;
  // Points XDG_RUNTIME_DIR at the test's own directory, so sockets go under runtime/burnkit and
  // vanish with it; declared after runtime, it is restored before the directory is removed.
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().c_str()};
};

TEST_F(WindowTest, AWindowOfThisProcessIsFoundByItsTitleInAnyCaseAndHandedTheForeground) {
  TestWindow window("Burnkit", /*minimized=*/true);
  auto registration = winapi::Sys().RegisterTopLevelWindow(kTitle, window);

  // Lookup ignores case, so a differently cased title still finds the window.
  winapi::HWND found = winapi::FindWindowA(nullptr, "zov REMBRICK");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), found);  // one handle per window
  winapi::HWND popup = winapi::GetLastActivePopup(found);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(winapi::IsIconic(found), winapi::TRUE);
  EXPECT_EQ(winapi::ShowWindow(found, winapi::SW_RESTORE), winapi::TRUE);
  EXPECT_EQ(winapi::IsIconic(found), winapi::FALSE);
  EXPECT_EQ(winapi::SetForegroundWindow(popup), winapi::TRUE);
  EXPECT_EQ(window.restores, 1);
  EXPECT_EQ(window.raises, 1);

  // A window of this process is queried through its socket too; iconicQueries is 2 from the two
  // IsIconic calls above.
  auto status = winapi::QueryRunningCopy("zov rembrick");
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, ::getpid());
  EXPECT_EQ(status->iconicQueries, 2);
  EXPECT_EQ(status->restores, 1);
  EXPECT_EQ(status->raises, 1);
  EXPECT_EQ(status->raised, "Burnkit");

  // Another title is not found, and a class name matches nothing, since only titles are
  // registered.
  EXPECT_EQ(winapi::FindWindowA(nullptr, " BurnkitXR v4.7"), nullptr);
  EXPECT_EQ(winapi::FindWindowA("TApplication", kTitle), nullptr);  // known by title only
  EXPECT_EQ(winapi::FindWindowA(nullptr, nullptr), nullptr);

  // Dropping the registration takes the window out of lookup and deletes its socket file.
  registration.reset();
  EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);
  EXPECT_FALSE(std::filesystem::exists(SocketPath(kTitle)));
  // The handle from before now reaches nobody.
  EXPECT_EQ(winapi::SetForegroundWindow(popup), winapi::FALSE);
}

TEST_F(WindowTest, AnotherProcessFindsAWindowOfThisProcessOnlyByItsTitle) {
  TestWindow window("Burnkit");
  auto registration = winapi::Sys().RegisterTopLevelWindow(kTitle, window);
  auto finder = Peer({"find", "ZOV REMBRICK"});
  // The peer's lookup reaches this process, so the test must keep serving while it waits for the
  // answer.
  EXPECT_EQ(ReadLineServing(*finder, kStartTimeout), "found");
  auto other = Peer({"find", " BurnkitXR v4.7"});
  EXPECT_EQ(ReadLineServing(*other, kStartTimeout), "none");
}

TEST_F(WindowTest, AWindowInAnotherProcessIsRestoredAndItsMessageBoxRaised) {
  // The peer registers a minimized window with a popup of the given caption and prints ready once
  // it can be found.
  auto peer = Peer({"window", kTitle, "--minimized", "--popup", "Burnkit"});
  ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");

  winapi::HWND found = winapi::FindWindowA(nullptr, "ZOV REMBRICK");
  ASSERT_NE(found, nullptr);
  winapi::HWND popup = winapi::GetLastActivePopup(found);
  EXPECT_EQ(winapi::IsIconic(found), winapi::TRUE);
  EXPECT_EQ(winapi::ShowWindow(found, winapi::SW_RESTORE), winapi::TRUE);
  EXPECT_EQ(winapi::IsIconic(found), winapi::FALSE);
  EXPECT_EQ(winapi::SetForegroundWindow(popup), winapi::TRUE);
  // Other ways of showing are not passed on.
  EXPECT_EQ(winapi::ShowWindow(found, 6 /* SW_MINIMIZE */), winapi::FALSE);

  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, peer->pid());
  EXPECT_EQ(status->iconicQueries, 2);
  EXPECT_EQ(status->restores, 1);
  EXPECT_EQ(status->raises, 1);
  EXPECT_EQ(status->raised, "Burnkit");

  // The peer is expected to exit with 0 once its input closes; after that neither its title nor
  // the old handles reach anything.
  peer->CloseInput();
  EXPECT_EQ(peer->WaitForExit(kStartTimeout), 0);
  EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);
  EXPECT_EQ(winapi::IsIconic(found), winapi::FALSE);
  EXPECT_EQ(winapi::SetForegroundWindow(popup), winapi::FALSE);
}

TEST_F(WindowTest, AStaleSocketCountsForNothingAndIsReplacedByTheNextCopy) {
  // What a copy that was killed leaves behind: the socket file, nobody on it.
  const std::string path = SocketPath(kTitle);
  {
    // A socket bound but never listened on leaves the file a killed copy would: a connect to it is
    // refused at once.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  const auto started = Clock::now();
  EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);
  // The refusal comes back at once, well inside a single request timeout.
  EXPECT_LT(Clock::now() - started, winapi::kWindowRequestTimeout);  // refused at once, no wait
  EXPECT_EQ(winapi::QueryRunningCopy(kTitle), std::nullopt);

  auto peer = Peer({"window", kTitle});
  ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");
  // A new copy registers over the stale file and is found.
  EXPECT_NE(winapi::FindWindowA(nullptr, kTitle), nullptr);
}

TEST_F(WindowTest, AHungCopyCostsOnlyTheTimeOut) {
  auto peer = Peer({"window", kTitle});
  ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");
  winapi::HWND found = winapi::FindWindowA(nullptr, kTitle);
  ASSERT_NE(found, nullptr);

  // SIGSTOP freezes the peer: connections still complete but no reply ever comes, so each of the
  // three calls below waits out its own timeout.
  peer->Signal(SIGSTOP);
  auto started = Clock::now();
  EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);
  EXPECT_EQ(winapi::SetForegroundWindow(found), winapi::FALSE);
  EXPECT_EQ(winapi::IsIconic(found), winapi::FALSE);
  const auto spent = Clock::now() - started;
  // Three requests at one timeout each: at least three timeouts less 100 ms of slack, and under
  // three more seconds.
  EXPECT_GE(spent, 3 * winapi::kWindowRequestTimeout - 100ms);
  EXPECT_LT(spent, 3 * winapi::kWindowRequestTimeout + 3s);

  // Once resumed the same copy answers again, so a timeout did not mark it dead.
  peer->Signal(SIGCONT);
  EXPECT_NE(winapi::FindWindowA(nullptr, kTitle), nullptr);
}

TEST_F(WindowTest, UnderALimitTheRequestsToAHungCopyEndByTheDeadlineAllTogether) {
  auto peer = Peer({"window", kTitle});
  ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");
  winapi::HWND found = winapi::FindWindowA(nullptr, kTitle);
  ASSERT_NE(found, nullptr);

  peer->Signal(SIGSTOP);
  const auto started = Clock::now();
  {
    // The limit sets one absolute deadline 400 ms ahead for every request in the scope: the first
    // call waits until it, and the later two fail at once with ERROR_TIMEOUT.
    const winapi::ScopedWindowRequestLimit limit(started + 400ms);
    EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);  // waits until the deadline
    EXPECT_EQ(winapi::SetForegroundWindow(found), winapi::FALSE);
    EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_TIMEOUT) << "past the deadline nothing is asked";
    EXPECT_EQ(winapi::IsIconic(found), winapi::FALSE);
    EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_TIMEOUT);
  }
  const auto spent = Clock::now() - started;
  EXPECT_GE(spent, 400ms - 50ms);
  // The total stays near 400 ms, below a single request timeout, so the three calls shared the one
  // deadline.
  EXPECT_LT(spent, winapi::kWindowRequestTimeout) << "three requests, one deadline";

  peer->Signal(SIGCONT);
  // The limit ends with its guard.
  EXPECT_NE(winapi::FindWindowA(nullptr, kTitle), nullptr);
}

TEST_F(WindowTest, ALiveCopysSocketIsNeverTakenOver) {
  auto peer = Peer({"window", kTitle});
  ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");
  TestWindow window("mine");
  // This registration comes while the peer holds the title's socket; the query still reaches the
  // peer's pid.
  auto registration = winapi::Sys().RegisterTopLevelWindow(kTitle, window);
  auto status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, peer->pid());
  registration.reset();  // must not remove the other copy's socket
  // After this registration is dropped, the peer still answers on its socket.
  status = winapi::QueryRunningCopy(kTitle);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->pid, peer->pid());
}

TEST_F(WindowTest, RegisteringTheSameTitleAgainTakesOverFromTheEarlierRegistration) {
  TestWindow first("first"), second("second");
  auto earlier = winapi::Sys().RegisterTopLevelWindow(kTitle, first);
  // The later registration takes the title; dropping the earlier one must leave the later one in
  // place.
  auto later = winapi::Sys().RegisterTopLevelWindow(kTitle, second);
  earlier.reset();
  auto finder = Peer({"start", kTitle});  // finds the copy and hands it the foreground
  EXPECT_EQ(ReadLineServing(*finder, kStartTimeout), "handed over");
  // Only the later window was raised by the peer's start.
  EXPECT_EQ(first.raises, 0);
  EXPECT_EQ(second.raises, 1);
}

TEST_F(WindowTest, AnyTitleMakesAUsableSocketName) {
  // Path separators, a backslash, dots and percent, 300 characters, an empty title and a trailing
  // newline: each must give a socket directly under runtime/burnkit whose path fits sun_path with
  // its terminator.
  const std::string titles[] = {"a/b\\c:..%", std::string(300, 'T'), "", "ZOV Rembrick\n"};
  for (const auto& title : titles) {
    SCOPED_TRACE(title);
    auto peer = Peer({"window", title});
    ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");
    EXPECT_NE(winapi::FindWindowA(nullptr, title.c_str()), nullptr);
    EXPECT_LE(SocketPath(title).size(), sizeof(sockaddr_un{}.sun_path) - 1);
    EXPECT_EQ(std::filesystem::path(SocketPath(title)).parent_path(), runtime / "burnkit");
  }
}

TEST_F(WindowTest, HandlesThatNoLookupGaveAreRefused) {
  int notAWindow = 0;
  // The address of an int was never returned by a lookup, so each call given it fails.
  auto bogus = reinterpret_cast<winapi::HWND>(&notAWindow);
  EXPECT_EQ(winapi::GetLastActivePopup(bogus), nullptr);
  EXPECT_EQ(winapi::IsIconic(bogus), winapi::FALSE);
  EXPECT_EQ(winapi::ShowWindow(bogus, winapi::SW_RESTORE), winapi::FALSE);
  EXPECT_EQ(winapi::SetForegroundWindow(nullptr), winapi::FALSE);
  // A null handle is refused with ERROR_INVALID_HANDLE.
  EXPECT_EQ(winapi::GetLastError(), winapi::ERROR_INVALID_HANDLE);
}

// A listener that is not a copy of the program: it answers every connection
// with a fixed reply, or with nothing.
class FakeListener {
 public:
  FakeListener(const std::string& path, std::string reply) : reply_(std::move(reply)) {
    // SOCK_CLOEXEC keeps peers started during the test from inheriting the listening socket.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // The test checks bound(); if bind or listen failed, accept fails at once and the thread ends.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor has shut the socket down, and stop_ catches a client
        // that came in just before; either way the thread ends.
        if (client < 0 || stop_) {
          if (client >= 0) ::close(client);
          return;
        }
        char request[64];
        // The request is read and thrown away; with an empty reply the connection closes with
        // nothing sent.
        [[maybe_unused]] auto ignored = ::read(client, request, sizeof request);
        if (!reply_.empty()) {
          // MSG_NOSIGNAL turns a write to a client that has gone into an EPIPE error instead of a
          // SIGPIPE that would end the test.
          [[maybe_unused]] auto written = ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        }
        ::close(client);
      }
    });
  }
  ~FakeListener() {
    // stop_ is set before the shutdown that wakes the blocked accept, so join can return.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  bool bound() const { return bound_; }

 private:
  int fd_;
  bool bound_ = false;
  std::string reply_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(WindowTest, AListenerThatDoesNotSpeakTheProtocolIsNotACopy) {
  // No reply, a line that is no status, a bare ok, a 5000-byte flood and an error reply: none may
  // count as a running copy.
  const std::string replies[] = {"", "bogus\n", "ok", std::string(5000, 'x'), "error unknown request\n"};
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.substr(0, 30));
    // The previous listener leaves its socket file, and bind fails on an existing path, so it is
    // removed first.
    std::filesystem::remove(SocketPath(kTitle));
    FakeListener listener(SocketPath(kTitle), reply);
    ASSERT_TRUE(listener.bound());
    EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);
    EXPECT_EQ(winapi::QueryRunningCopy(kTitle), std::nullopt);
  }
}

TEST_F(WindowTest, ASocketThatIsNotThisUsersIsIgnored) {
  // Only root can give a file to another user.
  if (::getuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  auto peer = Peer({"window", kTitle});
  ASSERT_EQ(peer->ReadLine(kStartTimeout), "ready");
  // The peer is alive and listening, yet once its socket belongs to another user the lookup must
  // not use it.
  ASSERT_EQ(::lchown(SocketPath(kTitle).c_str(), 65534, 65534), 0);
  EXPECT_EQ(winapi::FindWindowA(nullptr, kTitle), nullptr);
}

}  // namespace
