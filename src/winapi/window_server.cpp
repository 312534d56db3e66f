#include "winapi/window_server.h"

#include <map>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "winapi/local_windows.h"
#include "winapi/object_names.h"
#include "winapi/window_client.h"
#include "winapi/window_protocol.h"

namespace winapi {

namespace {

// A client that connects and never finishes its line is dropped after this.
constexpr int kClientTimeoutMs = 2000;

class WindowServer;

// The registrations of this process by socket path: registering a title again
// (the same title set twice) takes over from the earlier registration.
std::map<std::string, WindowServer*>& Servers() {
  static std::map<std::string, WindowServer*> servers;
  return servers;
}

class WindowServer : public TitleRegistration {
 public:
  WindowServer(std::string socketPath, TopLevelWindow& window)
      : socketPath_(std::move(socketPath)), handler_(window) {}

  ~WindowServer() override { StandDown(); }

  void Listen() {
    if (auto earlier = Servers().find(socketPath_); earlier != Servers().end()) {
      earlier->second->StandDown();
    } else if (ExchangeWithWindow(socketPath_, kRequestHello)) {
      return;  // another copy lives under this title; never take its socket
    }
    // Without an application object no event loop would serve the socket, and
    // other copies would wait out their time-out on it: this process alone
    // finds the window then.
    if (QCoreApplication::instance() != nullptr) {
      // What is left is a socket file of a copy that died: nobody answered on it.
      QLocalServer::removeServer(QString::fromStdString(socketPath_));
      if (!server_.listen(QString::fromStdString(socketPath_))) return;
      QObject::connect(&server_, &QLocalServer::newConnection, [this] { AcceptPending(); });
    }
    AddLocalWindow(socketPath_, handler_);
    Servers()[socketPath_] = this;
    registered_ = true;
  }

  void StandDown() {
    if (!registered_) return;
    registered_ = false;
    Servers().erase(socketPath_);
    RemoveLocalWindow(socketPath_);
    if (server_.isListening()) server_.close();  // removes the socket file
  }

 private:
  void AcceptPending() {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] { Serve(client); });
      QTimer::singleShot(kClientTimeoutMs, client, [client] { client->abort(); });
      // Data may have arrived with the connection, before readyRead was hooked.
      if (client->bytesAvailable() > 0) Serve(client);
    }
  }

  void Serve(QLocalSocket* client) {
    if (!client->canReadLine()) {
      if (client->bytesAvailable() > static_cast<qint64>(kLongestLine)) client->abort();
      return;
    }
    QByteArray line = client->readLine(static_cast<qint64>(kLongestLine) + 1).trimmed();
    std::string reply = handler_.Answer(line.toStdString()) + "\n";
    client->write(reply.data(), static_cast<qint64>(reply.size()));
    client->flush();
    client->disconnectFromServer();
  }

  std::string socketPath_;
  WindowRequestHandler handler_;
  QLocalServer server_;
  bool registered_ = false;
};

}  // namespace

std::unique_ptr<TitleRegistration> ListenAsWindow(const std::string& title, TopLevelWindow& window) {
  auto path = WindowSocketPath(title);
  if (!path) return std::make_unique<TitleRegistration>();
  auto server = std::make_unique<WindowServer>(*path, window);
  server->Listen();
  return server;
}

}  // namespace winapi
