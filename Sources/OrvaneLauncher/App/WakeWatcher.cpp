#include "Sources/OrvaneLauncher/App/WakeWatcher.h"

#include <unistd.h>

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>

namespace launcher {

namespace {

const QString login1 = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");

// The object path of the logind session this process belongs to, or empty.
QString sessionPath(QDBusConnection& bus) {
  QDBusInterface manager(login1, managerPath, managerInterface, bus);
  if (!manager.isValid()) {
    return {};
  }
  QDBusReply<QDBusObjectPath> byPid =
      manager.call(QStringLiteral("GetSessionByPID"), static_cast<quint32>(::getpid()));
  if (byPid.isValid()) {
    return byPid.value().path();
  }
  // Started by the user's service manager, the process is in no session of its own; the
  // session it serves is named in its environment.
  const QByteArray id = qgetenv("XDG_SESSION_ID");
  if (id.isEmpty()) {
    return {};
  }
  QDBusReply<QDBusObjectPath> byId =
      manager.call(QStringLiteral("GetSession"), QString::fromUtf8(id));
  return byId.isValid() ? byId.value().path() : QString();
}

}  // namespace

WakeWatcher::WakeWatcher(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    return;
  }
  bus.connect(login1, managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
              SLOT(prepareForSleep(bool)));
  if (const QString session = sessionPath(bus); !session.isEmpty()) {
    bus.connect(login1, session, sessionInterface, QStringLiteral("Unlock"), this,
                SLOT(unlocked()));
  }
}

void WakeWatcher::prepareForSleep(bool sleeping) {
  if (!sleeping) {
    emit woke(QStringLiteral("PrepareForSleep"));
  }
}

void WakeWatcher::unlocked() {
  emit woke(QStringLiteral("Unlock"));
}

}  // namespace launcher
