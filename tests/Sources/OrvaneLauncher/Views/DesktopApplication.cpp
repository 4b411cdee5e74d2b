// Every test of this program runs in one private desktop with one QApplication on it, made before
// the first test and ended after the last.
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTest>
#include <QWidget>

#include "tests/support/desktop/DesktopApplication.h"
#include "tests/support/desktop/RunProgram.h"
#include "tests/support/desktop/WindowActivation.h"

namespace paneltest {

namespace {

// With a sound server: the program's tests speak to it through push-to-talk.
const auto& application =
    testsupport::addDesktopApplication<QApplication>("LauncherViews_test", {.sound = true});

}  // namespace

bool activate(QWidget& window) {
  window.raise();
  return testsupport::activateWindow(static_cast<std::uint32_t>(window.winId()),
                                     [] { QCoreApplication::processEvents(); }) &&
         QTest::qWaitFor([&window] { return window.isActiveWindow(); }, waitLimitMs);
}

void pressKeys(const std::string& keys) {
  const testsupport::ProgramResult result = testsupport::runProgram({"xdotool", "key", keys});
  EXPECT_EQ(result.status, 0) << "xdotool key " << keys;
}

void clickOnScreen(QPoint global, int count) {
  const testsupport::ProgramResult result = testsupport::runProgram(
      {"xdotool", "mousemove", "--sync", std::to_string(global.x()), std::to_string(global.y()),
       "click", "--repeat", std::to_string(count), "1"});
  EXPECT_EQ(result.status, 0) << "xdotool click at " << global.x() << "," << global.y();
}

void dragOnScreen(QPoint from, QPoint to) {
  const testsupport::ProgramResult result =
      testsupport::runProgram({"xdotool", "mousemove", "--sync", std::to_string(from.x()),
                               std::to_string(from.y()), "mousedown", "1", "mousemove", "--sync",
                               std::to_string(to.x()), std::to_string(to.y()), "mouseup", "1"});
  EXPECT_EQ(result.status, 0) << "xdotool drag from " << from.x() << "," << from.y();
}

}  // namespace paneltest
