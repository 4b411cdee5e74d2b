// One launcher per session: the lock, and the request that a second start sends the first.
#include <future>

#include <gtest/gtest.h>
#include <QTest>

#include "Sources/OrvaneLauncher/App/SingleInstance.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/support/TemporaryFolder.h"

namespace launcher {
namespace {

using paneltest::waitLimitMs;

TEST(SingleInstanceTest, ASecondStartAsksTheFirstToShowItsPanelAndGivesWay) {
  testsupport::TemporaryFolder folder;
  std::unique_ptr<SingleInstance> first = SingleInstance::acquire(folder.path());
  ASSERT_NE(first, nullptr);
  int reopened = 0;
  ASSERT_TRUE(first->listen([&] { ++reopened; }));

  // The second start waits for the first's answer, which needs this thread's event loop.
  auto second =
      std::async(std::launch::async, [&] { return SingleInstance::acquire(folder.path()); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return reopened == 1; }, waitLimitMs));
  EXPECT_EQ(second.get(), nullptr);

  // Once the first has ended, a new start runs, even over the socket file it left.
  first.reset();
  std::unique_ptr<SingleInstance> next = SingleInstance::acquire(folder.path());
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next->listen([] {}));
}

TEST(SingleInstanceTest, ASecondStartWhileTheFirstDoesNotListenYetStillGivesWay) {
  testsupport::TemporaryFolder folder;
  std::unique_ptr<SingleInstance> first = SingleInstance::acquire(folder.path());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SingleInstance::acquire(folder.path()), nullptr);
}

}  // namespace
}  // namespace launcher
