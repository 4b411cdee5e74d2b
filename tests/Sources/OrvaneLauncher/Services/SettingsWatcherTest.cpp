/*
 * Runs a real watcher against files in a temporary data home and judges it by what it leaves there
 * and reports. The watcher works while the Qt event loop runs, so a test changes a file or a
 * member, lets the loop turn, then looks at the result. The growing "updatedAt" of the status file
 * is the clock: waiting for it to rise shows that the watcher has had another turn.
 */
#include "Sources/OrvaneLauncher/Services/SettingsWatcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <QTest>
#include <nlohmann/json.hpp>

#include "tests/Sources/OrvaneLauncher/Services/QtTestApplication.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TemporaryFolder.h"

namespace {

using launcher::LauncherSettings;
using launcher::SettingsWatcher;

// "updatedAt" of the status file, 0 while there is none.
double statusTime(const SettingsWatcher& watcher) {
  // Parsing throws on half-written text, so polling this during writes relies on the status file
  // being whole whenever it exists.
  const auto text = testsupport::readFile(watcher.statusFile());
  return text.empty() ? 0 : nlohmann::json::parse(text).at("updatedAt").get<double>();
}

// Runs the event loop until the status file has been written `count` more times.
void waitForTicks(const SettingsWatcher& watcher, int count) {
  // Each pass takes a new starting time, so a count of 3 needs three separate rises, each within
  // 10 seconds. Two writes between polls count as one, which makes the count a minimum.
  for (int tick = 0; tick < count; ++tick) {
    const auto before = statusTime(watcher);
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusTime(watcher) > before; }, 10000));
  }
}

class SettingsWatcherTest : public testing::Test, WithQtApplication {
 protected:
  // Must stay first: the initialisers of the two members below read its path.
  testsupport::TemporaryFolder home_;
  testsupport::ScopedEnvironment environment_{{{"XDG_DATA_HOME", home_.path().string()}}};
  std::filesystem::path folder_ = home_ / "Orvane Launcher";
};

TEST_F(SettingsWatcherTest, CreatesAPrivateFolderAndLoadsTheFile) {
  std::filesystem::create_directories(folder_);
  LauncherSettings saved;
  saved.retentionDays = 7;
  saved.save(folder_ / "settings.json");
  ::chmod(folder_.c_str(), 0755);  // an existing folder keeps its mode

  SettingsWatcher watcher;
  // The event loop has not run yet, so the settings were loaded during construction; for the same
  // reason no status file exists yet.
  EXPECT_EQ(watcher.current, saved);
  EXPECT_EQ(watcher.settingsFile(), folder_ / "settings.json");
  EXPECT_FALSE(std::filesystem::exists(watcher.statusFile()));

  // Neither "data" nor the folder inside it exists here, so the watcher has to create both.
  testsupport::TemporaryFolder fresh;
  testsupport::ScopedEnvironment freshHome{{{"XDG_DATA_HOME", (fresh / "data").string()}}};
  SettingsWatcher created;
  struct stat status {};
  ASSERT_EQ(::stat((fresh / "data" / "Orvane Launcher").c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions: all for the owner, none for
  // others.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_EQ(created.current, LauncherSettings());
}

TEST_F(SettingsWatcherTest, ASettingsFileTooLargeToReadGivesTheDefaultsAndOneLogLine) {
  std::filesystem::create_directories(folder_);
  LauncherSettings saved;
  saved.retentionDays = 7;
  saved.save(folder_ / "settings.json");
  // One byte over the limit. The file still begins with the valid settings saved above, so the
  // defaults can only come from the size check.
  std::filesystem::resize_file(folder_ / "settings.json", LauncherSettings::largestFile + 1);

  SettingsWatcher watcher;
  EXPECT_EQ(watcher.current, LauncherSettings());
  waitForTicks(watcher, 2);
  const auto log = testsupport::readFile(folder_ / "launcher.log");
  const std::string line =
      "settings.json is larger than 1000000 bytes: not read, the defaults apply";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The first and last match are at the same position only when the line occurs once.
  EXPECT_EQ(log.find(line), log.rfind(line)) << "told more than once:\n" << log;
}

TEST_F(SettingsWatcherTest, EachChangeIsReportedOnce) {
  SettingsWatcher watcher;
  std::vector<std::pair<LauncherSettings, LauncherSettings>> changes;
  watcher.onChange = [&](const LauncherSettings& old, const LauncherSettings& now) {
    EXPECT_EQ(watcher.current, now);
    changes.emplace_back(old, now);
  };

  LauncherSettings edited;
  edited.startAtLogin = false;
  edited.save(watcher.settingsFile());
  // One tick could show the change; the further ones would expose a repeated report.
  waitForTicks(watcher, 3);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].first, LauncherSettings());
  EXPECT_EQ(changes[0].second, edited);

  // The model's own edit: saved and reported by the model, so the watcher stays quiet.
  watcher.current.clipboardEnabled = false;
  watcher.current.save(watcher.settingsFile());
  waitForTicks(watcher, 2);
  EXPECT_EQ(changes.size(), 1u);

  // A deleted file means the defaults.
  std::filesystem::remove(watcher.settingsFile());
  waitForTicks(watcher, 2);
  // The edits above left the current settings different from the defaults, so the deletion counts
  // as a change.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].second, LauncherSettings());
}

TEST_F(SettingsWatcherTest, TheStatusFileCarriesTheFourMembers) {
  SettingsWatcher watcher;
  watcher.hotkeyAccepted = false;
  watcher.canPaste = [] { return true; };
  watcher.clipboardReady = [] { return true; };
  // Taken before the loop runs, in milliseconds since the epoch like "updatedAt", so the first
  // status cannot be older.
  const double before =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  waitForTicks(watcher, 1);

  const auto status = nlohmann::json::parse(testsupport::readFile(watcher.statusFile()));
  EXPECT_EQ(status.size(), 4u);
  EXPECT_GE(status.at("updatedAt").get<double>(), before);
  EXPECT_EQ(status.at("hotkeyAccepted"), false);
  EXPECT_EQ(status.at("canPaste"), true);
  EXPECT_EQ(status.at("clipboardReady"), true);

  // No write can happen between these lines and the wait, so a single tick is enough to show the
  // new values.
  watcher.hotkeyAccepted = true;
  watcher.canPaste = [] { return false; };
  waitForTicks(watcher, 1);
  const auto later = nlohmann::json::parse(testsupport::readFile(watcher.statusFile()));
  EXPECT_EQ(later.at("hotkeyAccepted"), true);
  EXPECT_EQ(later.at("canPaste"), false);
}

// The status file is replaced, never rewritten in place: a reader that opened it before a write
// still reads the whole earlier status, and the name then leads to the whole new one. A write in
// place would change what the open file holds, at whatever moment the reader looked.
TEST_F(SettingsWatcherTest, AReaderNeverSeesAPartialStatusFile) {
  SettingsWatcher watcher;
  waitForTicks(watcher, 1);
  std::ifstream opened(watcher.statusFile(), std::ios::binary);
  ASSERT_TRUE(opened);
  std::stringstream first;
  first << opened.rdbuf();
  ASSERT_TRUE(nlohmann::json::accept(first.str())) << first.str();

  waitForTicks(watcher, 1);
  // A seek fails on a stream in a failed state, so the state is cleared first.
  opened.clear();
  opened.seekg(0);
  std::stringstream again;
  again << opened.rdbuf();
  EXPECT_EQ(again.str(), first.str()) << "the open status file changed under its reader";
  const auto now = testsupport::readFile(watcher.statusFile());
  EXPECT_TRUE(nlohmann::json::accept(now)) << now;
  EXPECT_NE(now, first.str());
  // No temporary file is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(watcher.statusFile().parent_path()))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, std::vector<std::string>{"status.json"});
}

}  // namespace
