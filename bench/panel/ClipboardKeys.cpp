// The clipboard screen over a real store of 500 items, one of them a text of 20,000,000 bytes
// (the most a capture keeps), the newest, so that it is selected and previewed when the screen
// opens. Times each key from its press to the panel painted: Return on "Clipboard History"
// (the screen opens and asks for the list), typed letters (the list filtered), Down and
// Backspace. The list is read on a worker thread: from Return to the list painted, the longest
// the main thread stalls (what a key pressed meanwhile would wait) counts against the goal too,
// as does the longest stall while the 20,000,000-byte text is captured into the store.
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTest>

#include "Sources/LauncherCore/ClipboardStore.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"
#include "bench/panel/Benches.h"
#include "bench/panel/KeyTimings.h"
#include "bench/panel/StallWatch.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelStandIns.h"
#include "tests/support/TemporaryFolder.h"

namespace panelbench {
namespace {

constexpr std::size_t hugeText = 20'000'000;

// Prose in lines of about 70 characters, `bytes` long.
std::string prose(std::size_t bytes) {
  static const char* words[] = {"lorem",  "ipsum", "dolor",   "sit",    "amet",   "consectetur",
                                "magna",  "elit",  "tempor",  "labore", "dolore", "aliqua",
                                "veniam", "quis",  "nostrud", "ullamco"};
  std::string text;
  text.reserve(bytes + 16);
  std::size_t line = 0;
  for (std::size_t word = 0; text.size() < bytes; ++word) {
    const std::string next = words[(word * 7 + word / 16) % std::size(words)];
    text += next;
    line += next.size() + 1;
    text += line > 70 ? '\n' : ' ';
    if (line > 70) {
      line = 0;
    }
  }
  text.resize(bytes);
  return text;
}

}  // namespace

void clipboardKeys() {
  using namespace launcher;
  testsupport::TemporaryFolder folder;
  paneltest::StandInModel standIns(folder.path());
  standIns.clipboard->open(folder.path() / "clipboard.sqlite");
  ClipboardStore& store = *standIns.clipboard->store();
  double captureStall = 0;
  auto copiedAt = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (int index = 0; index < 499; ++index) {
    copiedAt += std::chrono::seconds(1);
    store.add(ClipboardKind::text,
              "copied note " + std::to_string(index) + ": " + prose(40 + index % 300), std::nullopt,
              std::nullopt, copiedAt);
  }
  // The huge text arrives as a capture does: handed to the history's writer, sealed and stored
  // on its thread while the main thread goes on answering.
  {
    const auto at = copiedAt + std::chrono::seconds(1);
    ClipboardWriter::Change capture = [text = prose(hugeText), at](ClipboardStore& history) {
      history.add(ClipboardKind::text, text, std::string("org.gnome.TextEditor"),
                  std::string("Text Editor"), at);
    };
    QEventLoop written;
    StallWatch stalls;
    stalls.start();
    const auto start = Clock::now();
    standIns.clipboard->history()->write(std::move(capture), [&written] { written.quit(); });
    written.exec();
    captureStall = stalls.longest();
    std::printf(
        "capture of a %zu-byte text: written in %.0f ms, longest main-thread stall %.2f ms\n",
        hugeText, millisecondsSince(start), captureStall);
  }

  // The store's own part of opening the screen: listing the items, the large one decrypted.
  KeyTimings listings;
  for (int round = 0; round < 3; ++round) {
    const auto start = Clock::now();
    store.items(500);
    listings.add(millisecondsSince(start));
  }
  std::printf("store listing of 500 items: median %.2f ms\n", listings.percentile(0.5));

  LauncherPanel panel(
      *standIns.model, [] { return true; }, false);
  panel.show();
  standIns.showWith(manyApps(50));
  QCoreApplication::processEvents();
  QLineEdit* field = panel.view()->searchBar()->field();

  auto timed = [&](KeyTimings& timings, auto press) {
    const auto start = Clock::now();
    press();
    QCoreApplication::processEvents();
    panel.repaint();
    timings.add(millisecondsSince(start));
  };
  auto key = [&](int code) { return [field, code] { QTest::keyClick(field, Qt::Key(code)); }; };
  auto letter = [&](char c) { return [field, c] { QTest::keyClicks(field, QString(QChar(c))); }; };

  KeyTimings opens;
  KeyTimings keys;
  KeyTimings arrivals;
  KeyTimings arrivalStalls;
  StallWatch stalls;
  for (int round = 0; round < 5; ++round) {
    // The selection a round leaves behind on the search screen varies: choose the row by name.
    standIns.model->setQuery("Clipboard History");
    QCoreApplication::processEvents();
    const auto pressed = Clock::now();
    timed(opens, key(Qt::Key_Return));
    // The list's arrival is the model's next change.
    bool changed = false;
    const auto connection = QObject::connect(standIns.model.get(), &LauncherModel::changed,
                                             [&changed] { changed = true; });
    stalls.start();
    const bool arrived =
        QTest::qWaitFor([&] { return changed && standIns.model->clips().size() == 500; }, 20000);
    QObject::disconnect(connection);
    if (!arrived) {
      std::printf("the list never arrived (%zu, round %d)\n", standIns.model->clips().size(),
                  round);
      printResult(20000, 50, false);
      return;
    }
    panel.repaint();
    arrivals.add(millisecondsSince(pressed));
    arrivalStalls.add(stalls.longest());
    for (const std::string query : {"dolor", "zqx"}) {
      for (char c : query) {
        timed(keys, letter(c));
      }
      for (int down = 0; down < 3; ++down) {
        timed(keys, key(Qt::Key_Down));
      }
      for (std::size_t back = 0; back < query.size(); ++back) {
        timed(keys, key(Qt::Key_Backspace));
      }
    }
    for (int down = 0; down < 3; ++down) {
      timed(keys, key(Qt::Key_Down));
    }
    QTest::keyClick(field, Qt::Key_Escape);
    QCoreApplication::processEvents();
  }
  std::printf("clipboard screen: 500 items, one of %zu bytes; %zu opens, %zu keys\n", hugeText,
              opens.count(), keys.count());
  std::printf("open: median %.2f ms, slowest %.2f ms\n", opens.percentile(0.5), opens.slowest());
  std::printf("list painted after Return: median %.2f ms, slowest %.2f ms\n",
              arrivals.percentile(0.5), arrivals.slowest());
  std::printf("longest main-thread stall until then: median %.2f ms, slowest %.2f ms\n",
              arrivalStalls.percentile(0.5), arrivalStalls.slowest());
  std::printf("keys: median %.2f ms, slowest %.2f ms\n", keys.percentile(0.5), keys.slowest());
  KeyTimings all = keys;
  all.add(opens);
  const bool p95Met = printFigure("p95 of opens and keys", all.percentile(0.95), 16);
  printResult(std::max({opens.slowest(), keys.slowest(), arrivalStalls.slowest(), captureStall}),
              50, p95Met);
}

}  // namespace panelbench
