// The wake notices from logind, on a private system bus with a stand-in logind: a return from
// sleep and an unlock of the launcher's own session are told, a start of sleep and another
// session's unlock are not.
#include "Sources/OrvaneLauncher/App/WakeWatcher.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTest>

#include "tests/Sources/OrvaneLauncher/App/LogindStandIn.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/support/ScopedEnvironment.h"

namespace launcher {
namespace {

using paneltest::waitLimitMs;

std::vector<std::string> notices(const QSignalSpy& spy) {
  std::vector<std::string> names;
  for (const QList<QVariant>& arguments : spy) {
    names.push_back(arguments.at(0).toString().toStdString());
  }
  return names;
}

// Waits until `spy` has seen `count` notices; what it has seen.
std::vector<std::string> waitForNotices(QSignalSpy& spy, std::size_t count) {
  EXPECT_TRUE(QTest::qWaitFor([&spy, count] { return spy.size() >= static_cast<qsizetype>(count); },
                              waitLimitMs));
  return notices(spy);
}

TEST(WakeWatcherTest, OnlyTheReturnFromSleepIsToldNotItsStart) {
  LogindStandIn logind;
  WakeWatcher watcher;
  QSignalSpy woke(&watcher, &WakeWatcher::woke);

  // Notices come in order on one connection: once the unlock is told, the start of sleep before
  // it has been handled, and told nothing.
  logind.sendPrepareForSleep(true);
  logind.sendUnlock(LogindStandIn::ownSession());
  EXPECT_EQ(waitForNotices(woke, 1), std::vector<std::string>{"Unlock"});
  logind.sendPrepareForSleep(false);
  EXPECT_EQ(waitForNotices(woke, 2), (std::vector<std::string>{"Unlock", "PrepareForSleep"}));
}

struct SessionCase {
  const char* name;
  bool answerByPid;                      // whether logind knows the process's session
  std::optional<std::string> sessionId;  // XDG_SESSION_ID
  std::optional<QString> watched;        // the session whose unlock is told, if any
};

TEST(WakeWatcherTest, OnlyTheUnlockOfTheProcesssOwnSessionIsTold) {
  const SessionCase cases[] = {
      {"by its process", true, std::nullopt, LogindStandIn::ownSession()},
      {"by its process, before the environment", true, "c7", LogindStandIn::ownSession()},
      {"by the environment", false, "c7", LogindStandIn::sessionPath("c7")},
      {"in no session", false, std::nullopt, std::nullopt},
  };
  const QStringList sessions = {LogindStandIn::ownSession(), LogindStandIn::sessionPath("c7"),
                                LogindStandIn::sessionPath("c8")};
  for (const SessionCase& test : cases) {
    SCOPED_TRACE(test.name);
    LogindStandIn logind;
    logind.answerSessionByPid(test.answerByPid);
    testsupport::ScopedEnvironment environment("XDG_SESSION_ID", test.sessionId);
    WakeWatcher watcher;
    QSignalSpy woke(&watcher, &WakeWatcher::woke);

    // Every session is unlocked, then the machine wakes: the wake is told last, so by then each
    // unlock has been handled.
    std::vector<std::string> expected;
    for (const QString& session : sessions) {
      logind.sendUnlock(session);
      if (test.watched == session) {
        expected.push_back("Unlock");
      }
    }
    logind.sendPrepareForSleep(false);
    expected.push_back("PrepareForSleep");
    EXPECT_EQ(waitForNotices(woke, expected.size()), expected);
  }
}

}  // namespace
}  // namespace launcher
