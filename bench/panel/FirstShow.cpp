// The launcher as it starts, with 5,000 desktop entries of its user's own (half with an icon
// file, half with a themed icon): from the hot key pressed for the first time to the panel
// painted, and the longest the main thread stalls in the three seconds after, while the
// applications are scanned and their rows appear (a key typed then waits that long).
#include <QApplication>
#include <QTest>

#include "Sources/OrvaneLauncher/App/AppController.h"
#include "Sources/OrvaneLauncher/App/ModelServices.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "bench/panel/Benches.h"
#include "bench/panel/KeyTimings.h"
#include "bench/panel/StallWatch.h"
#include "bench/panel/XTestKeys.h"

namespace panelbench {
namespace {

constexpr int entryCount = 5000;

// Records when the widget is first painted after start().
class PaintSpy final : public QObject {
 public:
  explicit PaintSpy(QWidget& widget) { widget.installEventFilter(this); }
  void start() { paintedAt_.reset(); }
  const std::optional<Clock::time_point>& paintedAt() const { return paintedAt_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !paintedAt_) {
      paintedAt_ = Clock::now();
    }
    return false;
  }

 private:
  std::optional<Clock::time_point> paintedAt_;
};

}  // namespace

void firstShow() {
  using namespace launcher;
  writeDesktopEntries(std::getenv("XDG_DATA_HOME"), entryCount);
  AppController controller(desktopModelParts);
  controller.launch();
  // The launch settles (the settings' first reading, the clipboard's key and store).
  QTest::qWait(1500);

  XTestKeys keys;
  PaintSpy spy(*controller.panel());
  StallWatch stalls;
  stalls.start();
  const auto start = Clock::now();
  keys.chord({keys.keycode(0xffe9 /* Alt_L */), keys.keycode(0x20 /* space */)});
  if (!QTest::qWaitFor([&] { return spy.paintedAt().has_value(); }, 20000)) {
    std::printf("the panel was not shown\n");
    printResult(20000, 100, false);
    return;
  }
  const double shown = std::chrono::duration<double, std::milli>(*spy.paintedAt() - start).count();
  QTest::qWait(3000);
  std::printf("first show with %d desktop entries\n", entryCount);
  const bool shownMet = printFigure("hot key to painted panel", shown, 100);
  const double stall = stalls.longest();
  printFigure("longest main-thread stall in the 3 s after the hot key", stall, 100);
  printResult(std::max(shown, stall), 100, shownMet);
}

}  // namespace panelbench
