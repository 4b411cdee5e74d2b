// Types queries into the launcher panel's search field one key at a time and deletes them again,
// over 5,000 applications, and times each key from its press to the panel painted with the new
// rows (the key handled, the model's rows rebuilt and ranked, the list laid out and the whole
// panel repainted).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelStandIns.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/desktop/DesktopSession.h"

namespace {

using namespace launcher;

// Names made of two invented words, so that queries match a realistic share of them.
std::vector<LaunchableApp> manyApps(int count) {
  const std::vector<std::string> words = {
      "Text",   "Editor", "Files",   "Terminal", "Music",  "Photo",   "Video", "Mail",
      "Chat",   "Calc",   "Office",  "Draw",     "Paint",  "Notes",   "Clock", "Weather",
      "Map",    "Code",   "Studio",  "Player",   "Viewer", "Manager", "Tool",  "Monitor",
      "System", "Disk",   "Network", "Backup",   "Game",   "Reader",  "Book",  "Scanner"};
  std::mt19937 random(7);
  std::vector<LaunchableApp> apps;
  for (int index = 0; index < count; ++index) {
    const std::string name = words[random() % words.size()] + " " + words[random() % words.size()] +
                             " " + std::to_string(index);
    const std::string id = "org.example.app" + std::to_string(index) + ".desktop";
    apps.push_back({id, name, "/usr/share/applications/" + id, ""});
  }
  return apps;
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::DesktopSession::Options options;
  options.keyring.reset();
  testsupport::DesktopSession desktop(options);
  QApplication application(argc, argv);
  testsupport::TemporaryFolder folder;
  paneltest::StandInModel standIns(folder.path());
  LauncherPanel panel(
      *standIns.model, [] { return true; }, false);
  panel.show();
  standIns.showWith(manyApps(5000));
  QCoreApplication::processEvents();
  QLineEdit* field = panel.view()->searchBar()->field();

  const std::vector<std::string> queries = {"text", "term",  "music player", "cod", "backup 12",
                                            "zzz",  "photo", "network tool", "calc"};
  std::vector<double> milliseconds;
  for (int round = 0; round < 5; ++round) {
    for (const std::string& query : queries) {
      std::vector<int> keys(query.begin(), query.end());
      keys.insert(keys.end(), query.size(), Qt::Key_Backspace);
      for (int key : keys) {
        const auto start = std::chrono::steady_clock::now();
        if (key == Qt::Key_Backspace) {
          QTest::keyClick(field, Qt::Key_Backspace);
        } else {
          QTest::keyClicks(field, QString(QChar(key)));
        }
        // Layout and deferred updates, then the paint itself.
        QCoreApplication::processEvents();
        panel.repaint();
        const auto end = std::chrono::steady_clock::now();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      }
    }
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  auto at = [&](double share) {
    return milliseconds[std::min(milliseconds.size() - 1,
                                 static_cast<std::size_t>(share * milliseconds.size()))];
  };
  std::printf("keystrokes: %zu over %d applications\n", milliseconds.size(), 5000);
  std::printf("median: %.2f ms\n", at(0.5));
  std::printf("p95: %.2f ms\n", at(0.95));
  std::printf("slowest: %.2f ms\n", milliseconds.back());
  std::printf("result: %.2f ms\n", at(0.95));
  return 0;
}
