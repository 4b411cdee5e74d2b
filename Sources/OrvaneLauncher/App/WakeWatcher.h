#pragma once

#include <QObject>
#include <QString>

namespace launcher {

// Tells when the machine is back from sleep and when the user's session is unlocked, from
// logind on the system bus: the manager's PrepareForSleep(false) and the session's Unlock.
// Without a system bus, or outside a logind session, the matching notice never comes and
// nothing fails. Main thread only.
class WakeWatcher final : public QObject {
  Q_OBJECT

 public:
  explicit WakeWatcher(QObject* parent = nullptr);

 signals:
  // `notice` names what happened: "PrepareForSleep" or "Unlock".
  void woke(const QString& notice);

 private slots:
  void prepareForSleep(bool sleeping);
  void unlocked();
};

}  // namespace launcher
