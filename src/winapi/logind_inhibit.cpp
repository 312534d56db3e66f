#include "winapi/logind_inhibit.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>

namespace winapi {

namespace {

// logind answers at once; a bus that does not answer must not hold up the
// start of an update for long.
constexpr int kInhibitReplyTimeoutMs = 5000;

}  // namespace

int AskLogindToInhibitShutdown(const std::string& who, const std::string& why) {
  // Qt D-Bus relies on the application object's event dispatching.
  if (QCoreApplication::instance() == nullptr) return -1;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return -1;
  QDBusMessage request =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
  request << QString::fromLatin1(kInhibitWhat) << QString::fromStdString(who) << QString::fromStdString(why)
          << QString::fromLatin1(kInhibitMode);
  const QDBusMessage reply = bus.call(request, QDBus::Block, kInhibitReplyTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return -1;
  const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
  if (!descriptor.isValid()) return -1;
  // The reply's copy closes with the reply; this one is the caller's.
  return ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}

}  // namespace winapi
