// The controller as the program makes it, on the private desktop with a stand-in logind: a hot
// key that another client held is grabbed again when the machine wakes, the panel rebuilt on
// waking is shown again and still hides when it loses the focus, and a refused hot key is
// reported, with a hint where the window manager is the likely holder.
#include "Sources/OrvaneLauncher/App/AppController.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QTest>
#include <QWidget>

#include "Sources/OrvaneLauncher/App/ModelServices.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "tests/Sources/OrvaneLauncher/App/LogindStandIn.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/Sources/OrvaneLauncher/X11/OtherClientGrab.h"
#include "tests/support/FileContents.h"
#include "tests/support/desktop/WindowActivation.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using paneltest::waitLimitMs;

constexpr std::uint32_t spaceSymbol = 0x20;
constexpr std::uint32_t kSymbol = 0x6b;

class AppControllerTest : public ::testing::Test {
 protected:
  AppControllerTest() : folder(fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane Launcher") {
    // Each test starts from an empty launcher folder (no settings, status, log or history).
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  ~AppControllerTest() override {
    // The controller's X connection closes without letting go of its grab first, and the server
    // notices a moment later: the next test's grab waits for it.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return OtherClientGrab(spaceSymbol, XCB_MOD_MASK_1, false).held(); }, waitLimitMs));
  }

  std::string log() const { return testsupport::readFile(folder / "launcher.log"); }
  bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }

  fs::path folder;
};

TEST_F(AppControllerTest, AWakeGrabsTheHotKeyAgainAndRebuildsTheShownPanel) {
  LogindStandIn logind;
  std::optional<OtherClientGrab> other(std::in_place, spaceSymbol, XCB_MOD_MASK_1);
  AppController controller(desktopModelParts);
  controller.launch();
  EXPECT_FALSE(controller.settings().hotkeyAccepted);
  other.reset();

  controller.reopen();
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.panel()->isActiveWindow(); }, waitLimitMs));

  logind.sendPrepareForSleep(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return logHas("back from PrepareForSleep, refreshing keys"); },
                              waitLimitMs));
  EXPECT_TRUE(controller.settings().hotkeyAccepted) << log();
  EXPECT_FALSE(OtherClientGrab(spaceSymbol, XCB_MOD_MASK_1, false).held());
  // The new panel is the one shown, and its loss of the focus still hides it.
  LauncherPanel& panel = *controller.panel();
  ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isActiveWindow(); }, waitLimitMs)) << log();

  QWidget window;
  window.setWindowTitle("Another window");
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(testsupport::activateWindow(static_cast<std::uint32_t>(window.winId()),
                                          [] { QCoreApplication::processEvents(); }));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !panel.isVisible(); }, waitLimitMs)) << log();
  EXPECT_TRUE(logHas("lost focus, hiding"));

  // Unlocked while hidden, the panel is rebuilt and stays hidden.
  logind.sendUnlock(LogindStandIn::ownSession());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return logHas("back from Unlock, refreshing keys"); }, waitLimitMs));
  EXPECT_FALSE(controller.panel()->isVisible());
}

struct RefusalCase {
  const char* settings;  // settings.json, "" for none
  std::uint32_t symbol;
  std::uint16_t modifiers;
  const char* line;  // the log's line, to its end
};

TEST_F(AppControllerTest, ARefusedHotKeyIsReportedAndAltSpaceIsExplained) {
  const RefusalCase cases[] = {
      {"", spaceSymbol, XCB_MOD_MASK_1,
       "hot key \u2325 Space registered, status 10 (Alt+Space: the window manager may keep it "
       "for its window menu)\n"},
      {R"({"hotkey": {"keyCode": 40, "modifiers": ["control", "shift"], "label": "Ctrl Shift K"}})",
       kSymbol, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT,
       "hot key Ctrl Shift K registered, status 10\n"},
  };
  for (const RefusalCase& test : cases) {
    SCOPED_TRACE(test.line);
    fs::remove(folder / "launcher.log");
    if (*test.settings != '\0') {
      std::ofstream(folder / "settings.json") << test.settings;
    }
    OtherClientGrab other(test.symbol, test.modifiers);
    AppController controller(desktopModelParts);
    controller.launch();
    EXPECT_FALSE(controller.settings().hotkeyAccepted);
    EXPECT_TRUE(logHas(test.line)) << log();
  }
}

}  // namespace
}  // namespace launcher
