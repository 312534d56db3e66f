// The other process in the tests of the system calls: a program that does one
// thing with the real implementation and says what happened on its standard
// output, one line at a time.
//
//   window  <title> [--minimized] [--popup <caption>]
//       registers <title> for a window, prints "ready", and serves other
//       copies until its standard input closes
//   start   <title> [--minimized] [--popup <caption>]
//       starts as the program does: hands the foreground to a running copy
//       ("handed over") or loses the start-up race ("already running") and
//       ends with 0, or else registers and serves as `window` does
//   find    <title>        prints "found" or "none"
//   status  <title>        prints what the running copy did for other copies,
//                          as the status line of the protocol, or "none"
//   mutex   <name>         creates the mutex, prints "created", "exists" or
//                          "failed", and holds it until standard input closes
//   busy    <mutex> <title>
//       takes the mutex, registers <title>, prints "ready" (or "exists" when
//       another holds the mutex) and then never handles a message until
//       standard input closes: a copy busy with a drive
//   mutex-until-tried <name> <n>
//       creates the mutex (prints "created", or "exists"/"failed" and ends),
//       lets go of it once other processes have opened its lock file n times
//       (a copy trying to take it), prints "released", and waits for standard
//       input to close
//   reboot  <bus address>  asks for the restart over the D-Bus at the address
//                          given (never the system's), prints TRUE or FALSE
//   logind  <bus address>  a stand-in for logind on that bus: prints "ready",
//                          then "reboot interactive=<true|false>" per request
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QSocketNotifier>

#include "winapi/object_names.h"
#include "winapi/window_client.h"
#include "winapi/winapi.h"

namespace {

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The main window of the peer, with an optional message box in front of it.
class PeerWindow : public winapi::TopLevelWindow {
 public:
  PeerWindow(bool minimized, std::string popup) : minimized_(minimized), popup_(std::move(popup)) {}
  bool IsMinimized() override { return minimized_; }
  void Restore() override { minimized_ = false; }
  void RaiseLastActivePopup() override {}
  std::string LastActivePopupCaption() override { return popup_.empty() ? "Peer window" : popup_; }

 private:
  bool minimized_;
  std::string popup_;
};

// Ends the event loop when standard input closes: the test's way to say stop.
void QuitWhenInputCloses(QCoreApplication& app) {
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
    char chunk[64];
    if (::read(STDIN_FILENO, chunk, sizeof chunk) <= 0) {
      notifier->setEnabled(false);
      app.quit();
    }
  });
}

int ServeWindow(QCoreApplication& app, const std::string& title, bool minimized, const std::string& popup) {
  PeerWindow window(minimized, popup);
  auto registration = winapi::Sys().RegisterTopLevelWindow(title, window);
  Say("ready");
  QuitWhenInputCloses(app);
  return app.exec();
}

// The single-instance start of the program, step by step.
int Start(QCoreApplication& app, const std::string& title, bool minimized, const std::string& popup) {
  if (winapi::HWND running = winapi::FindWindowA(nullptr, title.c_str())) {
    winapi::HWND popupWindow = winapi::GetLastActivePopup(running);
    if (winapi::IsIconic(running)) winapi::ShowWindow(running, winapi::SW_RESTORE);
    winapi::SetForegroundWindow(popupWindow);
    Say("handed over");
    return 0;
  }
  const std::string mutexName = title + " start-up";
  winapi::HANDLE mutex = winapi::CreateMutexA(nullptr, winapi::FALSE, mutexName.c_str());
  if (mutex != nullptr && winapi::GetLastError() == winapi::ERROR_ALREADY_EXISTS) {
    Say("already running");
    return 0;
  }
  return ServeWindow(app, title, minimized, popup);
}

int HoldMutex(const std::string& name) {
  winapi::HANDLE mutex = winapi::CreateMutexA(nullptr, winapi::FALSE, name.c_str());
  const winapi::DWORD error = winapi::GetLastError();
  Say(mutex == nullptr ? "failed" : error == winapi::ERROR_ALREADY_EXISTS ? "exists" : "created");
  char chunk[64];
  while (::read(STDIN_FILENO, chunk, sizeof chunk) > 0) {
  }
  return 0;
}

void WaitForInputToClose() {
  char chunk[64];
  while (::read(STDIN_FILENO, chunk, sizeof chunk) > 0) {
  }
}

int StayBusy(const std::string& mutexName, const std::string& title) {
  winapi::HANDLE mutex = winapi::CreateMutexA(nullptr, winapi::FALSE, mutexName.c_str());
  if (mutex == nullptr || winapi::GetLastError() == winapi::ERROR_ALREADY_EXISTS) {
    Say("exists");
    return 0;
  }
  PeerWindow window(false, "");
  auto registration = winapi::Sys().RegisterTopLevelWindow(title, window);
  Say("ready");
  // Connections queue up in the socket's backlog; nobody answers them.
  WaitForInputToClose();
  return 0;
}

int HoldMutexUntilTried(const std::string& name, int attempts) {
  auto path = winapi::MutexLockPath(name);
  winapi::HANDLE mutex = winapi::CreateMutexA(nullptr, winapi::FALSE, name.c_str());
  const winapi::DWORD error = winapi::GetLastError();
  if (!path || mutex == nullptr || error == winapi::ERROR_ALREADY_EXISTS) {
    Say(mutex == nullptr || !path ? "failed" : "exists");
    return 0;
  }
  // Every attempt to create the mutex opens its lock file; this process has
  // opened it already, so each event is another process trying.
  const int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, path->c_str(), IN_OPEN) < 0) {
    Say("failed");
    return 0;
  }
  Say("created");
  alignas(inotify_event) char events[4096];
  for (int seen = 0; seen < attempts;) {
    const ssize_t n = ::read(watch, events, sizeof events);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->mask & IN_OPEN) ++seen;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  winapi::CloseHandle(mutex);
  Say("released");
  WaitForInputToClose();
  return 0;
}

class FakeLogind : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != QLatin1String("org.freedesktop.login1.Manager") ||
        message.member() != QLatin1String("Reboot")) {
      return false;
    }
    const auto arguments = message.arguments();
    const bool interactive = arguments.size() == 1 && arguments[0].toBool();
    Say(std::string("reboot interactive=") + (interactive ? "true" : "false") +
        " signature=" + message.signature().toStdString());
    connection.send(message.createReply());
    return true;
  }
};

int ServeLogind(QCoreApplication& app, const std::string& address) {
  QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(address), "fake-logind");
  FakeLogind logind;
  if (!bus.isConnected() || !bus.registerVirtualObject("/org/freedesktop/login1", &logind) ||
      !bus.registerService("org.freedesktop.login1")) {
    Say("failed");
    return 1;
  }
  Say("ready");
  QuitWhenInputCloses(app);
  return app.exec();
}

int Reboot(const std::string& address) {
  // The address comes from the test, and this process talks to no other bus:
  // the variable is set before Qt opens the system bus for the first time.
  if (address.rfind("unix:path=/tmp/", 0) != 0) {
    Say("refused");
    return 2;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  int argc = 1;
  char name[] = "peer";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  const winapi::BOOL result = winapi::ExitWindowsEx(winapi::EWX_REBOOT | winapi::EWX_FORCE, 0);
  Say(result ? "TRUE" : "FALSE");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s window|start|busy|find|mutex|mutex-until-tried|reboot|logind <argument> [options]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string argument = argv[2];
  bool minimized = false;
  std::string popup;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--minimized") == 0) minimized = true;
    if (std::strcmp(argv[i], "--popup") == 0 && i + 1 < argc) popup = argv[++i];
  }
  if (mode == "reboot") return Reboot(argument);
  if (mode == "mutex") return HoldMutex(argument);
  if (mode == "mutex-until-tried" && argc > 3) return HoldMutexUntilTried(argument, std::atoi(argv[3]));
  if (mode == "status") {
    auto status = winapi::QueryRunningCopy(argument);
    if (!status) {
      Say("none");
      return 0;
    }
    Say("pid=" + std::to_string(status->pid) + " iconic-queries=" + std::to_string(status->iconicQueries) +
        " restores=" + std::to_string(status->restores) + " raises=" + std::to_string(status->raises) +
        " raised=" + status->raised);
    return 0;
  }
  if (mode == "find") {
    Say(winapi::FindWindowA(nullptr, argument.c_str()) ? "found" : "none");
    return 0;
  }
  int appArgc = 1;
  QCoreApplication app(appArgc, argv);
  if (mode == "window") return ServeWindow(app, argument, minimized, popup);
  if (mode == "start") return Start(app, argument, minimized, popup);
  if (mode == "logind") return ServeLogind(app, argument);
  if (mode == "busy" && argc > 3) return StayBusy(argument, argv[3]);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
