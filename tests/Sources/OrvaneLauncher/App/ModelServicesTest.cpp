// The model's services as the program assembles them on the private desktop: the settings the
// model edits are the watcher's own, the clipboard it writes is the watcher the controller keeps
// and reaches other programs, and the rest are the desktop's real services.
#include "Sources/OrvaneLauncher/App/ModelServices.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <QProcess>
#include <QTest>

#include "Sources/OrvaneLauncher/Services/OrvaneClient.h"
#include "Sources/OrvaneLauncher/Services/Speaker.h"
#include "Sources/OrvaneLauncher/Views/MessageBoxDialog.h"
#include "Sources/OrvaneLauncher/Workspace/DesktopWorkspace.h"
#include "Sources/OrvaneLauncher/Workspace/UserDefaults.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/support/FileContents.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using paneltest::waitLimitMs;

fs::path launcherFolder() {
  return fs::path(std::getenv("XDG_DATA_HOME")) / "Orvane Launcher";
}

// What another program reads from the clipboard; the event loop runs meanwhile, as the owner
// answers from it.
std::string pastedElsewhere() {
  QProcess xclip;
  xclip.start(QStringLiteral("xclip"),
              {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
  EXPECT_TRUE(
      QTest::qWaitFor([&xclip] { return xclip.state() == QProcess::NotRunning; }, waitLimitMs));
  return xclip.readAllStandardOutput().toStdString();
}

// One set of services for the whole suite: the system voice inside the speaker takes seconds to
// start and to end.
class ModelServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(launcherFolder());
    watcher = new SettingsWatcher;
    parts = new AppController::ModelParts(desktopModelParts(*watcher));
  }
  static void TearDownTestSuite() {
    delete parts;
    delete watcher;
  }

  static SettingsWatcher* watcher;
  static AppController::ModelParts* parts;
};

SettingsWatcher* ModelServicesTest::watcher = nullptr;
AppController::ModelParts* ModelServicesTest::parts = nullptr;

TEST_F(ModelServicesTest, TheModelEditsAndAnnouncesTheWatchersOwnSettings) {
  SettingsAccess& settings = *parts->services.settings;
  EXPECT_EQ(settings.settingsFile(), watcher->settingsFile());

  const LauncherSettings before = watcher->current;
  settings.current().retentionDays = 3;
  EXPECT_EQ(watcher->current.retentionDays, 3);

  std::optional<std::int64_t> announced;
  watcher->onChange = [&announced](const LauncherSettings&, const LauncherSettings& after) {
    announced = after.retentionDays;
  };
  settings.changed(before, watcher->current);
  EXPECT_EQ(announced, 3);
}

TEST_F(ModelServicesTest, TheModelsClipboardIsTheWatcherTheControllerKeeps) {
  ClipboardAccess& clipboard = *parts->services.clipboard;
  ClipboardWatcher* kept = parts->clipboard;
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(dynamic_cast<WatchedClipboard*>(&clipboard), nullptr);
  EXPECT_EQ(&dynamic_cast<WatchedClipboard&>(clipboard).watcher(), kept);

  // The history the model lists and changes is the one the watcher fills, once the watcher has
  // opened it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return kept->history() != nullptr; }, waitLimitMs));
  EXPECT_EQ(clipboard.history(), kept->history());

  clipboard.writeText("copied through the model");
  EXPECT_EQ(pastedElsewhere(), "copied through the model");

  // The private X server offers synthetic input; were it missing, the log would say why.
  EXPECT_TRUE(clipboard.canPaste());
  clipboard.askToAllowPasting();
  EXPECT_NE(testsupport::readFile(launcherFolder() / "launcher.log")
                .find("pasting into apps needs the X server's XTEST extension"),
            std::string::npos);
}

TEST_F(ModelServicesTest, TheRestAreTheDesktopsOwnServices) {
  const LauncherModel::Services& services = parts->services;
  EXPECT_NE(dynamic_cast<OrvaneClient*>(services.assistant.get()), nullptr);
  EXPECT_NE(dynamic_cast<Speaker*>(services.speaker.get()), nullptr);
  EXPECT_NE(dynamic_cast<DesktopWorkspace*>(services.workspace.get()), nullptr);
  EXPECT_NE(dynamic_cast<MessageBoxDialog*>(services.dialog.get()), nullptr);
  EXPECT_NE(dynamic_cast<SystemClock*>(services.clock.get()), nullptr);
  EXPECT_EQ(services.userDefaultsFile, userDefaultsFile());
}

}  // namespace
}  // namespace launcher
