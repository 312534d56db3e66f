#include "winapi/logind_reboot.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

namespace winapi {

namespace {

// Interactive authorisation may wait for the user to type a password.
constexpr int kRebootReplyTimeoutMs = 60000;

}  // namespace

bool AskLogindToReboot() {
  // Qt D-Bus relies on the application object's event dispatching.
  if (QCoreApplication::instance() == nullptr) return false;
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) return false;
  QDBusMessage request =
      QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                     QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Reboot"));
  request << true;  // interactive: let polkit ask the user when it must
  const QDBusMessage reply = bus.call(request, QDBus::Block, kRebootReplyTimeoutMs);
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace winapi
