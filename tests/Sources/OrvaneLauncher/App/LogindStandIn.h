#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QDBusConnection>
#include <QString>
#include <QThread>

namespace launcher {

// A stand-in for logind on a private system bus, so that the launcher's wake notices can be sent
// on demand: its manager answers GetSessionByPID with `ownSession` (or fails, as it does for a
// process outside any session) and GetSession with the session of that identifier, and the test
// sends PrepareForSleep and Unlock as logind would.
//
// The bus is private to the test program, started before main and named in
// DBUS_SYSTEM_BUS_ADDRESS, so that nothing in the process reaches the machine's own system bus.
// Each stand-in owns the logind name for its life; the manager answers on a thread of its own, so
// the main thread may call it synchronously. Construct and use it on the main thread, once the Qt
// application exists.
class LogindStandIn {
 public:
  LogindStandIn();
  ~LogindStandIn();
  LogindStandIn(const LogindStandIn&) = delete;
  LogindStandIn& operator=(const LogindStandIn&) = delete;

  // The session that GetSessionByPID names for any process.
  static QString ownSession() { return sessionPath(QStringLiteral("_31")); }
  static QString sessionPath(const QString& id) {
    return QStringLiteral("/org/freedesktop/login1/session/") + id;
  }

  // Whether GetSessionByPID answers (true) or fails with NoSuchSession.
  void answerSessionByPid(bool answer) { answerByPid_ = answer; }

  // Each notice is sent once the bus has handled everything this process's system-bus
  // connection sent before: a watcher's subscriptions go out without waiting for an answer, and
  // a notice sent on this other connection could otherwise reach the bus first and go nowhere.
  void sendPrepareForSleep(bool sleeping);
  void sendUnlock(const QString& session);

 private:
  class Manager;

  std::atomic<bool> answerByPid_ = true;
  QDBusConnection connection_;
  QThread thread_;
  std::unique_ptr<Manager> manager_;
};

}  // namespace launcher
