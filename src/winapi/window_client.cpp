/*
 * Sends one request line to another copy over a non-blocking Unix stream socket and returns the
 * first reply line, all under one deadline. ExchangeWithWindow tries AnswerLocally before
 * ExchangeOverSocket. ExchangeOverSocket refuses unless both the socket file and the connected
 * peer belong to this user. Each wait goes through WaitFor, and FileDescriptor closes the socket
 * on every return path.
 */
#include "winapi/window_client.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "winapi/local_windows.h"
#include "winapi/object_names.h"

namespace winapi {

namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor when it goes out of scope, but never closes a negative value such as a
// failed socket call returns. Copying is deleted so that no two owners close the same descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until `fd` is ready for `events` or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  // The time left is recomputed on each pass, so a poll cut short by EINTR resumes without
  // stretching the deadline. Less than one whole millisecond left truncates to 0 and counts as
  // expired.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

// Only a socket of our own counts: the directory is private already, but a
// socket that is not ours would be someone else's answer.
bool IsOwnSocket(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid();
}

// SO_PEERCRED reports the user of the process at the other end of this connection, which the file
// check on the path cannot show.
bool PeerIsThisUser(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::getuid();
}

std::optional<std::string> ExchangeOverSocket(const std::string& socketPath, const std::string& request,
                                              std::chrono::milliseconds timeout) {
  // Connecting, sending and receiving all share this one deadline, so the exchange never waits
  // longer than `timeout` in total.
  const auto deadline = Clock::now() + timeout;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, which the memcpy copies with size()+1, so a path
  // that fills sun_path exactly is refused.
  if (socketPath.size() >= sizeof address.sun_path || !IsOwnSocket(socketPath)) return std::nullopt;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  FileDescriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (connection.get() < 0) return std::nullopt;
  // A stale socket file refuses at once; a listening copy is connected at once
  // (or after its backlog drains, which is what EAGAIN/EINPROGRESS wait for).
  if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EAGAIN && errno != EINPROGRESS) return std::nullopt;
    if (!WaitFor(connection.get(), POLLOUT, deadline)) return std::nullopt;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return std::nullopt;
    }
  }
  if (!PeerIsThisUser(connection.get())) return std::nullopt;

  const std::string line = request + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    if (!WaitFor(connection.get(), POLLOUT, deadline)) return std::nullopt;
    // MSG_NOSIGNAL turns a peer that has closed into an error return rather than SIGPIPE.
    ssize_t n = ::send(connection.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EINTR) return std::nullopt;
    if (n > 0) sent += static_cast<std::size_t>(n);
  }

  std::string reply;
  char chunk[256];
  for (;;) {
    if (!WaitFor(connection.get(), POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(connection.get(), chunk, sizeof chunk, 0);
    if (n == 0) return std::nullopt;  // closed before a whole line came
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return std::nullopt;
    }
    reply.append(chunk, static_cast<std::size_t>(n));
    // Only the text before the first line feed is returned; anything after it is dropped.
    if (auto end = reply.find('\n'); end != std::string::npos) return reply.substr(0, end);
    if (reply.size() > kLongestLine) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> ExchangeWithWindow(const std::string& socketPath, const std::string& request,
                                              std::chrono::milliseconds timeout) {
  // When AnswerLocally gives an answer, no socket is opened at all.
  if (auto answer = AnswerLocally(socketPath, request)) return answer;
  return ExchangeOverSocket(socketPath, request, timeout);
}

std::optional<RunningCopyStatus> QueryRunningCopy(const std::string& title) {
  auto path = WindowSocketPath(title);
  if (!path) return std::nullopt;
  auto reply = ExchangeWithWindow(*path, kRequestStatus);
  if (!reply) return std::nullopt;
  return ParseStatusReply(*reply);
}

}  // namespace winapi
