#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include "Sources/OrvaneLauncher/Workspace/DesktopWorkspace.h"
#include "Sources/OrvaneLauncher/Workspace/UserDefaults.h"
#include "Sources/OrvaneLauncher/X11/KeyReleaseWait.h"
#include "Sources/OrvaneLauncher/X11/X11Session.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/DesktopSession.h"

namespace {

using launcher::DesktopWorkspace;
using launcher::LaunchableApp;
using launcher::Workspace;
using ::testing::ElementsAre;

void writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// How long a test lets the desktop take to answer, in milliseconds.
constexpr int waitLimitMs = 10'000;

// A private desktop: its own data and config folders with a few desktop entries, and its own X
// server with a window manager. GIO reads the folders once per process, so they are set up once.
class DesktopWorkspaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testsupport::DesktopSession::Options options;
    options.keyring.reset();
    desktop = new testsupport::DesktopSession(options);
    folder = new testsupport::TemporaryFolder("workspace");
    const auto data = *folder / "data";
    setenv("XDG_DATA_DIRS", data.c_str(), 1);
    auto entry = [&](const std::string& id, const std::string& body) {
      writeText(data / "applications" / id,
                "[Desktop Entry]\nType=Application\nVersion=1.0\n" + body);
    };
    entry("alpha.desktop", "Name=Alpha Planner\nIcon=alpha-icon\nExec=touch " +
                               (*folder / "alpha-opened").string() + "\nMimeType=text/calendar;\n");
    entry("hidden.desktop", "Name=Hidden\nExec=true\nNoDisplay=true\n");
    entry("com.valdrenik.orvane.desktop", "Name=Orvane\nIcon=orvane\nExec=true\n");
    entry("org.example.Viewer.desktop", "Name=Viewer\nExec=true\nStartupWMClass=PictureWindow\n");
    entry("writer.desktop", "Name=Writer\nIcon=/opt/writer/icon.png\nExec=true\n");
    writeText(desktop->configHome() / "mimeapps.list",
              "[Default Applications]\ntext/calendar=alpha.desktop\n");
    static int argc = 1;
    static char name[] = "workspace-test";
    static char* argv[] = {name, nullptr};
    application = new QCoreApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete application;
    delete folder;
    delete desktop;
  }

  std::vector<LaunchableApp> scan() {
    std::optional<std::vector<LaunchableApp>> apps;
    workspace.scanApplications([&](std::vector<LaunchableApp> found) { apps = std::move(found); });
    EXPECT_FALSE(apps) << "answered from inside the call";
    EXPECT_TRUE(QTest::qWaitFor([&] { return apps.has_value(); }, waitLimitMs));
    return apps.value_or(std::vector<LaunchableApp>{});
  }

  static inline testsupport::TemporaryFolder* folder = nullptr;
  static inline QCoreApplication* application = nullptr;
  static inline testsupport::DesktopSession* desktop = nullptr;
  DesktopWorkspace workspace;
};

TEST_F(DesktopWorkspaceTest, ScanListsTheEntriesMenusShow) {
  auto apps = scan();
  std::sort(apps.begin(), apps.end(), [](auto& a, auto& b) { return a.id < b.id; });
  const auto data = *folder / "data" / "applications";
  EXPECT_THAT(
      apps, ElementsAre(LaunchableApp{"alpha.desktop", "Alpha Planner",
                                      (data / "alpha.desktop").string(), "alpha-icon"},
                        LaunchableApp{"com.valdrenik.orvane.desktop", "Orvane",
                                      (data / "com.valdrenik.orvane.desktop").string(), "orvane"},
                        LaunchableApp{"org.example.Viewer.desktop", "Viewer",
                                      (data / "org.example.Viewer.desktop").string(), ""},
                        LaunchableApp{"writer.desktop", "Writer",
                                      (data / "writer.desktop").string(), "/opt/writer/icon.png"}));
}

TEST_F(DesktopWorkspaceTest, KnownApplicationsAreTheAssistantAndTheDefaultHandlersOnceScanned) {
  // Before the first scan has answered, placeholders: GIO is not asked on the main thread, where
  // it would wait for the scan to have read every entry.
  EXPECT_EQ(workspace.knownApplication(Workspace::Known::orvane).icon, "");
  EXPECT_EQ(workspace.knownApplication(Workspace::Known::calendar).id, "");
  scan();
  const auto orvane = workspace.knownApplication(Workspace::Known::orvane);
  EXPECT_EQ(orvane.id, "com.valdrenik.orvane.desktop");
  EXPECT_EQ(orvane.icon, "orvane");
  EXPECT_EQ(workspace.knownApplication(Workspace::Known::calendar).id, "alpha.desktop");
  // No to-do application: the placeholder names nothing to open.
  const auto reminders = workspace.knownApplication(Workspace::Known::reminders);
  EXPECT_EQ(reminders.url, "");
}

TEST_F(DesktopWorkspaceTest, OpeningStartsTheEntrysProgram) {
  const auto marker = *folder / "alpha-opened";
  workspace.open((*folder / "data" / "applications" / "alpha.desktop").string());
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, waitLimitMs));
  std::filesystem::remove(marker);
  workspace.open("alpha.desktop");
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(marker); }, waitLimitMs));
}

TEST_F(DesktopWorkspaceTest, RunningApplicationsComeFromTheWindowsOnScreen) {
  scan();
  EXPECT_TRUE(workspace.runningApplications().empty());

  // Two application windows, as their programs would map them.
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(xcb));
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
  auto window = [&](std::string_view wmClass) {
    const xcb_window_t id = xcb_generate_id(xcb);
    xcb_create_window(xcb, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(xcb, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        wmClass.size(), wmClass.data());
    xcb_map_window(xcb, id);
  };
  window(std::string_view("writer\0Writer\0", 14));
  window(std::string_view("viewer-main\0PictureWindow\0", 26));
  window(std::string_view("unknown\0Unknown\0", 16));
  xcb_flush(xcb);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return workspace.runningApplications().size() == 2; }, waitLimitMs));
  EXPECT_THAT(workspace.runningApplications(),
              ElementsAre("writer.desktop", "org.example.Viewer.desktop"));
  xcb_disconnect(xcb);
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return workspace.runningApplications().empty(); }, waitLimitMs));
}

// A key of the real keyboard held down or let go, as XTest makes it.
void fakeKey(xcb_connection_t* xcb, uint8_t type) {
  const xcb_keycode_t returnKey = 36;
  free(xcb_request_check(
      xcb, xcb_test_fake_input_checked(xcb, type, returnKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0)));
}

// The display is turned off only once the key that chose it is up: a display turned off while it
// is still down would wake at its release.
TEST_F(DesktopWorkspaceTest, TheDisplaySleepsOnlyOnceNoKeyIsDown) {
  launcher::X11Session session;
  xcb_connection_t* xcb = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(xcb));
  EXPECT_FALSE(session.anyKeyDown());
  fakeKey(xcb, XCB_KEY_PRESS);
  EXPECT_TRUE(session.anyKeyDown());

  launcher::KeyReleaseWait wait(session);
  bool ran = false;
  wait.then([&] { ran = true; });
  // Several checks of the keyboard pass with the key down (one every 50 ms); a later timer of
  // the same loop proves them done.
  bool checked = false;
  QTimer::singleShot(300, [&] { checked = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return checked; }, waitLimitMs));
  EXPECT_FALSE(ran);
  fakeKey(xcb, XCB_KEY_RELEASE);
  EXPECT_FALSE(session.anyKeyDown());
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, waitLimitMs));

  // With no key down it runs at once.
  bool again = false;
  wait.then([&] { again = true; });
  EXPECT_TRUE(again);

  // The workspace's sleep goes through the same wait: on this server, which has no DPMS, the
  // display stays on and the request is refused rather than pretended; and the session's
  // connection still answers afterwards (the keys seen down below).
  workspace.sleepDisplay();
  EXPECT_FALSE(session.displayOff());

  // An action still waiting when its wait ends never runs.
  fakeKey(xcb, XCB_KEY_PRESS);
  EXPECT_TRUE(session.anyKeyDown());
  bool late = false;
  {
    launcher::KeyReleaseWait gone(session);
    gone.then([&] { late = true; });
  }
  fakeKey(xcb, XCB_KEY_RELEASE);
  bool passed = false;
  QTimer::singleShot(300, [&] { passed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return passed; }, waitLimitMs));
  EXPECT_FALSE(late);
  xcb_disconnect(xcb);
}

TEST(UserDefaultsTest, LivesInTheConfigFolder) {
  {
    testsupport::ScopedEnvironment config("XDG_CONFIG_HOME", "/tmp/cfg");
    EXPECT_EQ(launcher::userDefaultsFile(), "/tmp/cfg/com.valdrenik.orvane.launcher/defaults.json");
  }
  // A config folder that is not absolute is ignored, as XDG says.
  testsupport::ScopedEnvironment relative({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}});
  EXPECT_EQ(launcher::userDefaultsFile(),
            "/home/u/.config/com.valdrenik.orvane.launcher/defaults.json");
}

}  // namespace
