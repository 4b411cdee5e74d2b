#include "tests/Sources/OrvaneLauncher/App/LogindStandIn.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaObject>

#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"

namespace launcher {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");

// The private system bus, started before main: libdbus reads the bus's address once, at the
// process's first connection to any bus, and the Qt application may connect to the session bus
// as it starts.
class PrivateSystemBus {
 public:
  PrivateSystemBus()
      : address_("unix:path=" + (folder_.path() / "socket").string()),
        daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address",
                 "--address=" + address_},
                {}, log()) {
    // The daemon prints its address once it accepts connections.
    testsupport::waitUntilReady(daemon_, "the private system bus", log(), [this] {
      return testsupport::readFile(log()).find("unix:") != std::string::npos;
    });
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  QString address() const { return QString::fromStdString(address_); }

 private:
  std::filesystem::path log() const { return folder_.path() / "dbus-daemon.log"; }

  testsupport::TemporaryFolder folder_{"orvane-system-bus"};
  std::string address_;
  testsupport::BackgroundProgram daemon_;
};

const PrivateSystemBus systemBus;

// A round trip to the bus on the connection the watchers use: the bus handles a connection's
// messages in order, so its answer comes after every subscription sent before it.
void settleWatchers() {
  QDBusConnection::systemBus().call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
}

}  // namespace

class LogindStandIn::Manager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

 public:
  explicit Manager(const std::atomic<bool>& answerByPid) : answerByPid_(answerByPid) {}

 public slots:
  QDBusObjectPath GetSessionByPID(uint) {
    if (!answerByPid_) {
      sendErrorReply(QStringLiteral("org.freedesktop.login1.NoSuchSession"),
                     QStringLiteral("PID does not belong to any known session"));
      return {};
    }
    return QDBusObjectPath(ownSession());
  }
  QDBusObjectPath GetSession(const QString& id) { return QDBusObjectPath(sessionPath(id)); }

 private:
  const std::atomic<bool>& answerByPid_;
};

LogindStandIn::LogindStandIn()
    : connection_(QDBusConnection::connectToBus(systemBus.address(), QStringLiteral("logind"))),
      manager_(std::make_unique<Manager>(answerByPid_)) {
  if (!connection_.isConnected()) {
    throw std::runtime_error("logind stand-in: cannot connect to the private system bus: " +
                             connection_.lastError().message().toStdString());
  }
  manager_->moveToThread(&thread_);
  thread_.start();
  if (!connection_.registerObject(
          managerPath, manager_.get(),
          QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
      !connection_.registerService(serviceName)) {
    throw std::runtime_error("logind stand-in: cannot take the logind name: " +
                             connection_.lastError().message().toStdString());
  }
}

LogindStandIn::~LogindStandIn() {
  connection_.unregisterService(serviceName);
  connection_.unregisterObject(managerPath);
  thread_.quit();
  thread_.wait();
  // The manager is deleted on this thread once its own has ended.
  manager_.reset();
  QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
}

void LogindStandIn::sendPrepareForSleep(bool sleeping) {
  settleWatchers();
  QDBusMessage signal =
      QDBusMessage::createSignal(managerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                                 QStringLiteral("PrepareForSleep"));
  signal << sleeping;
  connection_.send(signal);
}

void LogindStandIn::sendUnlock(const QString& session) {
  settleWatchers();
  connection_.send(QDBusMessage::createSignal(
      session, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Unlock")));
}

}  // namespace launcher

#include "LogindStandIn.moc"
