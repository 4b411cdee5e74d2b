// Types queries into the launcher panel's search field one key at a time and deletes them again,
// over 5,000 applications, and times each key from its press to the panel painted with the new
// rows (the key handled, the model's rows rebuilt and ranked, the list laid out and the whole
// panel repainted).
#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>

#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"
#include "bench/panel/Benches.h"
#include "bench/panel/KeyTimings.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelStandIns.h"
#include "tests/support/TemporaryFolder.h"

namespace panelbench {

void searchKeys() {
  using namespace launcher;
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
  KeyTimings timings;
  for (int round = 0; round < 5; ++round) {
    for (const std::string& query : queries) {
      std::vector<int> keys(query.begin(), query.end());
      keys.insert(keys.end(), query.size(), Qt::Key_Backspace);
      for (int key : keys) {
        const auto start = Clock::now();
        if (key == Qt::Key_Backspace) {
          QTest::keyClick(field, Qt::Key_Backspace);
        } else {
          QTest::keyClicks(field, QString(QChar(key)));
        }
        // Layout and deferred updates, then the paint itself.
        QCoreApplication::processEvents();
        panel.repaint();
        timings.add(millisecondsSince(start));
      }
    }
  }
  std::printf("search screen: %zu keystrokes over %d applications\n", timings.count(), 5000);
  std::printf("median: %.2f ms\n", timings.percentile(0.5));
  std::printf("slowest: %.2f ms\n", timings.slowest());
  printResult(timings.percentile(0.95), 16, true);
}

}  // namespace panelbench
