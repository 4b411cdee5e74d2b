// The launcher program as a person uses it, on a private desktop: started twice, its panel
// toggled by the hot key, placed on the screen, hidden when another window takes the focus, its
// settings file changing the hot key and clearing the clipboard history, ended by the session
// with its history closed in order, and a question asked through the panel to a stand-in
// assistant.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "Sources/LauncherCore/ClipboardStore.h"
#include "Sources/OrvaneLauncher/Services/LauncherKeychain.h"
#include "Sources/OrvaneLauncher/Services/LoginItem.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "tests/Sources/OrvaneLauncher/Services/FakeAssistant.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/Sources/OrvaneLauncher/Voice/SpokenAudio.h"
#include "tests/Sources/OrvaneLauncher/X11/OtherClientGrab.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FileContents.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/BackgroundProgram.h"
#include "tests/support/desktop/RunProgram.h"
#include "tests/support/desktop/SoundServer.h"
#include "tests/support/desktop/WindowActivation.h"

namespace launcher {
namespace {

using paneltest::pressKeys;
using paneltest::waitLimitMs;
namespace fs = std::filesystem;

std::string run(const std::vector<std::string>& argv) {
  return testsupport::runProgram(argv).output;
}

// The program asks the assistant at 127.0.0.1:3100, always. This test thread moves into a network
// namespace of its own with its loopback up, so that the port is free for the stand-in and the
// launcher started from here inherits the namespace; X and the session bus are reached through
// their socket files. "" once done (for the rest of the program), else what failed.
std::string ownLoopback() {
  static const std::string problem = []() -> std::string {
    if (::geteuid() != 0)
      return "only root may give the test a network namespace of its own";
    if (::unshare(CLONE_NEWNET) != 0)
      return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    request.ifr_flags = IFF_UP | IFF_RUNNING;
    const bool up = socket >= 0 && ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    const std::string error = std::strerror(errno);
    if (socket >= 0)
      ::close(socket);
    return up ? "" : "bring up the loopback: " + error;
  }();
  return problem;
}

class LauncherProgramTest : public ::testing::Test {
 protected:
  LauncherProgramTest() : folder(fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane Launcher") {
    // Each test starts from an empty launcher folder (no settings, status, log or history).
    fs::remove_all(folder);
  }

  void start(const std::map<std::string, std::string>& environment = {}) {
    launcher = std::make_unique<testsupport::BackgroundProgram>(
        std::vector<std::string>{testsupport::launcherProgram()}, environment,
        fs::path(std::getenv("HOME")) / "launcher-output.log");
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return fs::exists(folder / "status.json"); }, waitLimitMs));
  }

  nlohmann::json status() {
    const std::string text = testsupport::readFile(folder / "status.json");
    return nlohmann::json::parse(text, nullptr, false);
  }
  std::string log() { return testsupport::readFile(folder / "launcher.log"); }
  bool logHas(const std::string& line) { return log().find(line) != std::string::npos; }

  // The panel's X window when it is shown.
  std::string visiblePanel() {
    std::string id = run({"xdotool", "search", "--onlyvisible", "--name", "^Orvane Launcher$"});
    while (!id.empty() && id.back() == '\n') {
      id.pop_back();
    }
    return id;
  }
  bool panelShown() { return !visiblePanel().empty(); }
  bool panelHasFocus() { return run({"xdotool", "getactivewindow"}) == visiblePanel() + "\n"; }

  // The whole screen, also kept as a picture when ORVANE_SCREENSHOTS names a folder.
  QImage screenshot(const std::string& name) {
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    if (const char* shots = std::getenv("ORVANE_SCREENSHOTS")) {
      image.save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
    }
    return image;
  }

  void writeSettings(const nlohmann::json& settings) {
    std::ofstream(folder / "settings.json.new") << settings.dump();
    fs::rename(folder / "settings.json.new", folder / "settings.json");
  }

  fs::path folder;
  std::unique_ptr<testsupport::BackgroundProgram> launcher;
};

TEST_F(LauncherProgramTest, ASecondStartExitsZeroAndTheFirstShowsItsPanelUnderThePointer) {
  start();
  EXPECT_EQ(status()["hotkeyAccepted"], true);
  EXPECT_FALSE(panelShown());

  EXPECT_EQ(testsupport::runProgram({testsupport::launcherProgram()}).status, 0);
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs));

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QPoint expected = LauncherPanel::placement(screen, QSize(760, 480));
  const std::string geometry = run({"xdotool", "getwindowgeometry", visiblePanel()});
  EXPECT_NE(geometry.find("Position: " + std::to_string(expected.x()) + "," +
                          std::to_string(expected.y())),
            std::string::npos)
      << geometry;
  EXPECT_NE(geometry.find("Geometry: 760x480"), std::string::npos) << geometry;

  // No taskbar or pager entry, above the others, on every desktop.
  const std::string state = run({"xprop", "-id", visiblePanel(), "_NET_WM_STATE"});
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_PAGER"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;

  const QImage image = screenshot("program-reopened");
  // The panel's dark fill just inside its top edge, and its search field's focus.
  EXPECT_LT(image.pixelColor(expected + QPoint(380, 3)).lightness(), 60);
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return logHas("shown, visible true, key true"); }, waitLimitMs));
}

TEST_F(LauncherProgramTest, TheHotKeyShowsAndHidesThePanelAndLosingTheFocusHidesIt) {
  start();
  EXPECT_TRUE(QTest::qWaitFor(
      [this] { return logHas("hot key \u2325 Space registered, status 0"); }, waitLimitMs));

  pressKeys("alt+space");
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs)) << log();
  EXPECT_TRUE(logHas("hot key pressed"));
  // The search field has the keys.
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelHasFocus(); }, waitLimitMs));
  run({"xdotool", "type", "sleep"});
  screenshot("program-typed");

  pressKeys("alt+space");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !panelShown(); }, waitLimitMs));

  // Escape on the search screen hides it too.
  pressKeys("alt+space");
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs));
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelHasFocus(); }, waitLimitMs));
  screenshot("program-shown-again");
  pressKeys("Escape");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !panelShown(); }, waitLimitMs)) << log();

  // Another window taking the focus hides it.
  pressKeys("alt+space");
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs));
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelHasFocus(); }, waitLimitMs));
  QWidget other;
  other.setWindowTitle("Another window");
  other.resize(300, 200);
  other.show();
  ASSERT_TRUE(testsupport::activateWindow(static_cast<std::uint32_t>(other.winId()),
                                          [] { QCoreApplication::processEvents(); }));
  EXPECT_TRUE(QTest::qWaitFor([this] { return !panelShown(); }, waitLimitMs)) << log();
  EXPECT_TRUE(logHas("lost focus, hiding"));
}

TEST_F(LauncherProgramTest, ThePanelsCornersFollowTheArcPixelByPixelAtTwiceTheScale) {
  // The desktop asks for twice the scale the way X11 desktops do, through Xft.dpi.
  ASSERT_EQ(run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                 "Xft.dpi:\t192\n"}),
            "");
  start({{"QT_ENABLE_HIGHDPI_SCALING", "1"}});
  run({"xprop", "-root", "-remove", "RESOURCE_MANAGER"});
  const QImage before = screenshot("program-2x-before");
  EXPECT_EQ(testsupport::runProgram({testsupport::launcherProgram()}).status, 0);
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs));
  // 1520 x 960 device pixels do not fit on this screen's 640 x 512 points: move the panel's
  // top-left corner onto it.
  run({"xdotool", "windowmove", "--sync", visiblePanel(), "0", "0"});
  ASSERT_NE(run({"xdotool", "getwindowgeometry", visiblePanel()}).find("Geometry: 1520x960"),
            std::string::npos);
  const QImage image = screenshot("program-2x");

  const QColor panel(30, 30, 36);
  const double radius = 44;
  int wrong = 0;
  for (int y = 0; y < 44; ++y) {
    for (int x = 0; x < 44; ++x) {
      const double distance = std::hypot(radius - (x + 0.5), radius - (y + 0.5));
      const QColor seen = image.pixelColor(x, y);
      if (distance < radius - 10) {
        continue;  // the search bar's mark begins here
      }
      if (distance < radius - 1) {
        wrong += seen != panel ? 1 : 0;
      } else if (distance > radius + 1) {
        wrong += seen != before.pixelColor(x, y) ? 1 : 0;
      } else {
        // On the edge: the panel or what was there, never a blend with a light background.
        wrong += seen != panel && seen != before.pixelColor(x, y) ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(LauncherProgramTest, AHeldHotKeyShowsThePanelWhileItIsHeldAndTogglesItOnce) {
  start();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return logHas("hot key \u2325 Space registered, status 0"); }, waitLimitMs));

  // Shown on the press, before the key is let go.
  EXPECT_EQ(testsupport::runProgram({"xdotool", "keydown", "alt+space"}).status, 0);
  EXPECT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs)) << log();
  screenshot("program-hot-key-held");

  EXPECT_EQ(testsupport::runProgram({"xdotool", "keyup", "alt+space"}).status, 0);
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelHasFocus(); }, waitLimitMs)) << log();
  EXPECT_TRUE(panelShown());
  const std::string lines = log();
  std::size_t presses = 0;
  for (std::size_t at = lines.find("hot key pressed"); at != std::string::npos;
       at = lines.find("hot key pressed", at + 1)) {
    ++presses;
  }
  EXPECT_EQ(presses, 1u) << lines;
}

TEST_F(LauncherProgramTest, WhatIsTypedRightAfterTheHotKeyLaunchesTheApplicationEveryTime) {
  // An application that counts its launches in a file.
  const fs::path launches = fs::path(std::getenv("HOME")) / "zebrafinch-launches";
  fs::remove(launches);
  const fs::path applications = fs::path(std::getenv("XDG_DATA_HOME")) / "applications";
  fs::create_directories(applications);
  std::ofstream(applications / "zebrafinch.desktop")
      << "[Desktop Entry]\nType=Application\nName=Zebrafinch\nExec=sh -c \"echo launched >> "
      << launches.string() << "\"\n";
  start();
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return logHas("hot key \u2325 Space registered, status 0"); }, waitLimitMs));

  auto launched = [&] {
    const std::string text = fs::exists(launches) ? testsupport::readFile(launches) : "";
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  for (int round = 1; round <= 20; ++round) {
    SCOPED_TRACE("launch " + std::to_string(round));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !panelShown(); }, waitLimitMs));
    // The hot key, the name and Return at once, as fast as the keyboard can send them. (xdotool
    // types every word after "type", so Return follows from a second xdotool.)
    ASSERT_EQ(testsupport::runProgram({"sh", "-c",
                                       "xdotool key alt+space type --delay 0 zebrafinch && "
                                       "xdotool key Return"})
                  .status,
              0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return launched() == round; }, waitLimitMs))
        << launched() << " launches\n"
        << log() << testsupport::readFile(fs::path(std::getenv("HOME")) / "launcher-output.log");
  }
  EXPECT_EQ(launched(), 20);
}

TEST_F(LauncherProgramTest, WithoutADisplayItSaysSoInOneLineAndExitsWithTheNoRestartStatus) {
  const struct {
    const char* environment;
    const char* line;
  } cases[] = {
      {"-u DISPLAY",
       "OrvaneLauncher: no X display: DISPLAY is not set (start it in a graphical session)\n"},
      {"DISPLAY=:4242",
       "OrvaneLauncher: cannot open X display \":4242\" (start it in a graphical session)\n"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.environment);
    // Standard error too: the line is all it prints.
    const testsupport::ProgramResult result = testsupport::runProgram(
        {"sh", "-c", std::string("env ") + item.environment + " \"$0\" 2>&1",
         testsupport::launcherProgram()});
    EXPECT_EQ(result.status, 69);
    EXPECT_EQ(result.output, item.line);
  }
  // The login item's unit does not restart on that status.
  EXPECT_NE(LoginItem::unitText("/usr/bin/OrvaneLauncher").find("RestartPreventExitStatus=69\n"),
            std::string::npos);
}

TEST_F(LauncherProgramTest, ACombinationAnotherClientHoldsIsReportedAsNotAccepted) {
  OtherClientGrab other(0x20 /* space */, XCB_MOD_MASK_1);
  start();
  EXPECT_EQ(status()["hotkeyAccepted"], false);
  EXPECT_TRUE(logHas("hot key \u2325 Space registered, status 10"));
}

TEST_F(LauncherProgramTest, SettingsChangesReachTheHotKeyAndTheClipboardHistory) {
  start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return status()["clipboardReady"] == true; }, waitLimitMs));

  // A new hot key: the old combination is free again and the new one toggles the panel.
  nlohmann::json settings = {
      {"hotkey",
       {{"keyCode", 40}, {"modifiers", {"control", "shift"}}, {"label", "Ctrl Shift K"}}}};
  writeSettings(settings);
  ASSERT_TRUE(QTest::qWaitFor(
      [this] { return logHas("hot key Ctrl Shift K registered, status 0"); }, waitLimitMs));
  { OtherClientGrab freed(0x20 /* space */, XCB_MOD_MASK_1); }
  pressKeys("ctrl+shift+k");
  ASSERT_TRUE(QTest::qWaitFor([this] { return panelShown(); }, waitLimitMs));
  pressKeys("ctrl+shift+k");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !panelShown(); }, waitLimitMs));

  // A copy enters the history; a later clear request empties it.
  testsupport::runProgram({"xclip", "-selection", "clipboard"}, "copied for the test");
  const LauncherKeychain::ReadResult key = LauncherKeychain::read("clipboard-key");
  ASSERT_TRUE(key.data.has_value());
  ClipboardStore store(folder / "clipboard.sqlite", *key.data);
  ASSERT_TRUE(QTest::qWaitFor([&] { return store.items(10).size() == 1; }, waitLimitMs));

  settings["clearRequestedAt"] = 1000.5;
  writeSettings(settings);
  EXPECT_TRUE(QTest::qWaitFor([&] { return store.items(10).empty(); }, waitLimitMs));
}

TEST_F(LauncherProgramTest, EndedByTheSessionItFinishesAndClosesTheHistory) {
  start();
  ASSERT_TRUE(QTest::qWaitFor([this] { return status()["clipboardReady"] == true; }, waitLimitMs));
  testsupport::runProgram({"xclip", "-selection", "clipboard"}, "copied before the end");
  const LauncherKeychain::ReadResult key = LauncherKeychain::read("clipboard-key");
  ASSERT_TRUE(key.data.has_value());
  {
    ClipboardStore store(folder / "clipboard.sqlite", *key.data);
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.items(10).size() == 1; }, waitLimitMs));
  }

  // SIGTERM, as the service manager or the session's end sends it. The write-ahead log goes only
  // when the last connection closes in order: killed outright, the launcher would leave it.
  launcher.reset();
  EXPECT_FALSE(fs::exists(folder / "clipboard.sqlite-wal")) << log();
  ClipboardStore store(folder / "clipboard.sqlite", *key.data);
  ASSERT_EQ(store.items(10).size(), 1u);
  EXPECT_EQ(store.items(10)[0].text(), "copied before the end");
}

// The stand-in assistant at the program's address, signed in, with one bot that answers every
// question with "Lunch is at noon.".
class AskingProgramTest : public LauncherProgramTest {
 protected:
  void SetUp() override {
    if (const std::string problem = ownLoopback(); !problem.empty())
      GTEST_SKIP() << problem;
    ASSERT_TRUE(LauncherKeychain::write("orvane-session", "program-token"));
    assistant = std::make_unique<FakeAssistant>(3100);
    assistant->answer("/rpc/bots/list", {200, R"({"json":[{"id":"bot-o","name":"orvane"}]})"});
    assistant->answer("/rpc/agenda/upcoming", {200, R"({"json":{}})"});
    assistant->answer("/rpc/threads/send", {200, R"({"json":{"runId":"run-1"}})"});
    assistant->answer("/rpc/threads/get",
                      {200, R"({"json":{"run":{"id":"run-1","status":"done"},"messages":[)"
                            R"({"role":"bot","runId":"run-1","blocks":[)"
                            R"({"kind":"text","text":"Lunch is at noon."}]}]}})"});
  }

  size_t asked(const std::string& path) const {
    size_t count = 0;
    for (const auto& request : assistant->requests())
      count += request.path == path;
    return count;
  }
  // The questions sent, in order; every request must carry the session.
  std::vector<std::string> questions() const {
    std::vector<std::string> sent;
    for (const auto& request : assistant->requests()) {
      EXPECT_EQ(request.headers.at("authorization"), "Bearer program-token") << request.path;
      if (request.path == "/rpc/threads/send") {
        const auto body = nlohmann::json::parse(request.body).at("json");
        EXPECT_EQ(body.at("botId"), "bot-o");
        sent.push_back(body.at("text"));
      }
    }
    return sent;
  }

  // Shows the panel, types `question` and asks it with Tab. The panel asks for the bots as it
  // shows; until their answer is in, Tab only says to sign in and leaves the question in the
  // field, so Tab is pressed again until the question goes out.
  void askThroughThePanel(const std::string& question) {
    pressKeys("alt+space");
    ASSERT_TRUE(QTest::qWaitFor([this] { return panelHasFocus(); }, waitLimitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked("/rpc/bots/list") > 0; }, waitLimitMs)) << log();
    run({"xdotool", "type", question});
    const size_t before = asked("/rpc/threads/send");
    bool sent = false;
    for (int tries = 0; tries < 20 && !sent; ++tries) {
      pressKeys("Tab");
      sent = QTest::qWaitFor([&] { return asked("/rpc/threads/send") > before; }, 1000);
    }
    ASSERT_TRUE(sent) << log();
  }

  std::unique_ptr<FakeAssistant> assistant;
};

TEST_F(AskingProgramTest, AQuestionTypedIntoThePanelIsAskedAndItsAnswerFetched) {
  start();
  askThroughThePanel("When is lunch?");
  EXPECT_EQ(questions(), std::vector<std::string>{"When is lunch?"});
  // Then the answer is fetched for the bot it was asked of, and shown.
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked("/rpc/threads/get") > 0; }, waitLimitMs)) << log();
  EXPECT_EQ(nlohmann::json::parse(assistant->requests().back().body).at("json").at("botId"),
            "bot-o");
  EXPECT_TRUE(panelShown());
  screenshot("program-asked");
}

// Push-to-talk as a person uses it: Right Alt held while speaking into the microphone (the sound
// server's null sink, which the microphone records), the question asked on its release and joined
// to the conversation on the panel.
TEST_F(AskingProgramTest, AQuestionSpokenWhileRightAltIsHeldIsAsked) {
  testsupport::TemporaryFolder folder("spoken");
  voicetest::speak("hello world", folder / "hello.wav");
  start();
  askThroughThePanel("When is lunch?");
  EXPECT_EQ(testsupport::runProgram({"xdotool", "keydown", "Alt_R"}).status, 0);
  ASSERT_TRUE(QTest::qWaitFor([this] { return logHas("starting to listen"); }, waitLimitMs))
      << log();
  {
    testsupport::BackgroundProgram player(
        {"paplay", "--device=" + std::string(testsupport::SoundServer::sinkName),
         (folder / "hello.wav").string()},
        {}, folder / "paplay.log");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.running(); }, 30'000));
  }
  // The key is let go once the pill shows heard words: white text, where "Listening…" is grey.
  // A loaded machine's recogniser may still be working through the audio when playing ends.
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  const QRect label(visible.x() + (visible.width() - 460) / 2 + 60,
                    visible.bottom() + 1 - 36 - 64 + 20, 380, 24);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (int y = label.top(); y <= label.bottom(); ++y)
          for (int x = label.left(); x <= label.right(); ++x)
            if (QColor(image.pixel(x, y)).lightness() > 230)
              return true;
        return false;
      },
      30'000))
      << "no words on the pill";
  EXPECT_EQ(testsupport::runProgram({"xdotool", "keyup", "Alt_R"}).status, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return asked("/rpc/threads/send") == 2; }, 30'000)) << log();
  EXPECT_EQ(questions(), (std::vector<std::string>{"When is lunch?", "hello world"}));
  screenshot("program-spoken");
}

}  // namespace
}  // namespace launcher
