// The panel's clipboard screen on a real X display, over a real clipboard store: the list with
// its headings, the preview, the action menu, clicks, and the footer without a store.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "Sources/LauncherCore/ClipboardStore.h"
#include "Sources/OrvaneLauncher/Views/ClipActionMenu.h"
#include "Sources/OrvaneLauncher/Views/ClipList.h"
#include "Sources/OrvaneLauncher/Views/ClipPicture.h"
#include "Sources/OrvaneLauncher/Views/ClipPreview.h"
#include "Sources/OrvaneLauncher/Views/ClipboardScreen.h"
#include "Sources/OrvaneLauncher/Views/Footer.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/RelativeAge.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelFixture.h"
#include "tests/Sources/OrvaneLauncher/Views/PngBytes.h"

namespace paneltest {
namespace {

// Noon of the local day `days` before today: its heading does not depend on the hour the test
// runs at.
Date localNoon(int daysBefore) {
  const QDateTime noon(QDate::currentDate().addDays(-daysBefore), QTime(12, 0));
  return dateFromSecondsSince1970(static_cast<double>(noon.toSecsSinceEpoch()));
}

class ClipboardScreenTest : public PanelFixture {
 protected:
  ClipboardScreenTest() { standIns.showWith({}); }

  ClipboardStore& store() {
    if (standIns.clipboard->store() == nullptr) {
      standIns.clipboard->open(folder.path() / "clipboard.sqlite");
    }
    return *standIns.clipboard->store();
  }
  // Four groups: a pinned item, two used today, one yesterday and one earlier.
  void fillHistory() {
    const Date now = std::chrono::system_clock::now();
    store().add(ClipboardKind::text, "pinned text", std::nullopt, std::nullopt, localNoon(40));
    store().setPinned(true, store().items(1).front().id);
    store().add(ClipboardKind::text, "old note", "org.example.Notes", "Notes", localNoon(20));
    store().add(ClipboardKind::files, "/home/me/report.pdf\n/home/me/notes.txt", std::nullopt,
                std::nullopt, localNoon(1));
    store().add(ClipboardKind::image, pngBytes(1920, 1080, QColor(220, 40, 40)),
                "org.example.Viewer", "Image Viewer", now - std::chrono::seconds(1));
    store().add(ClipboardKind::text, "  hello\nworld\n", "org.example.Editor", "Text Editor",
                now - std::chrono::seconds(1));
  }
  // Opens the screen as a person would: the "Clipboard History" row, chosen with Return.
  void openScreen() {
    ASSERT_TRUE(activate(panel));
    standIns.model->setQuery("Clipboard History");
    // The list read at the last opening stays until the new one arrives: told apart by its items,
    // which every reading makes anew.
    const auto& clips = standIns.model->clips();
    const auto before = clips.empty() ? nullptr : clips.front().item;
    pressKeys("Return");
    ASSERT_TRUE(QTest::qWaitFor([this] { return screen() != nullptr; }, waitLimitMs));
    // The list is read on a worker thread and arrives through the event loop.
    auto* history = standIns.clipboard->store();
    const std::size_t stored = history ? history->items(500).size() : 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return standIns.model->clipsListed() && clips.size() == stored &&
                 (stored == 0 || clips.front().item != before);
        },
        waitLimitMs));
    // Thumbnails are asked for as rows are laid out and titled, and made on a worker thread.
    QCoreApplication::processEvents();
    listed();
    ASSERT_TRUE(QTest::qWaitFor([] { return ClipPicture::inProgress() == 0; }, waitLimitMs));
    QCoreApplication::processEvents();
  }

  ClipboardScreen* screen() { return panel.view()->clipboardScreen(); }
  ClipList& list() { return *screen()->list(); }
  std::vector<std::string> listed() {
    std::vector<std::string> lines;
    for (const ClipList::Shown& line : list().shown()) {
      lines.push_back(line.heading ? "# " + line.text.toStdString() : line.text.toStdString());
    }
    return lines;
  }
  QPoint inList(int position, QPoint offset) {
    return list().viewport()->mapTo(&panel, list().rowRect(position).topLeft() + offset);
  }
};

TEST_F(ClipboardScreenTest, ListsTheHistoryInFourGroupsWithAPreviewOfTheSelectedItem) {
  fillHistory();
  openScreen();
  EXPECT_EQ(listed(), (std::vector<std::string>{"# Pinned", "pinned text", "# Today", "hello world",
                                                "Image (1920\u00D71080)", "# Yesterday",
                                                "report.pdf", "# Earlier", "old note"}));
  EXPECT_EQ(field().placeholderText().toStdString(), "Search clipboard history");
  EXPECT_EQ(footerHints(), (std::vector<std::string>{"Paste", "\u21B5", "Actions", "Ctrl+K"}));
  EXPECT_FALSE(panel.view()->footer()->status()->isVisible());
  EXPECT_TRUE(list().emptyText()->isHidden());

  // The first item is selected: a pinned text without a source.
  ClipPreview& preview = *screen()->preview();
  EXPECT_EQ(preview.text()->toPlainText().toStdString(), "pinned text");
  EXPECT_EQ(preview.source()->text().toStdString(), "Unknown app");
  EXPECT_EQ(preview.age()->text().toStdString(),
            relativeAge(localNoon(40), std::chrono::system_clock::now(),
                        AgendaLabel::Calendar::current()));

  const QImage image = picture("clipboard-groups");
  // The selected row on its light fill, the next row on the panel; the thumbnail in the image
  // row's picture; the pin in the accent colour at the right of the pinned row.
  EXPECT_TRUE(near(image.pixelColor(inList(0, QPoint(150, 3))), overPanel(0.12), 4));
  EXPECT_TRUE(near(image.pixelColor(inList(1, QPoint(150, 3))), overPanel(0), 4));
  EXPECT_TRUE(near(image.pixelColor(inList(2, QPoint(8 + 14, 20))), QColor(220, 40, 40), 12));
  const QRect pinned = list().rowRect(0);
  int accentPixels = 0;
  for (int x = pinned.width() - 20; x < pinned.width(); ++x) {
    for (int y = 10; y < 30; ++y) {
      const QColor pixel = image.pixelColor(inList(0, QPoint(x, y)));
      accentPixels += pixel.blue() > 150 && pixel.red() < 150 ? 1 : 0;
    }
  }
  EXPECT_GT(accentPixels, 5);

  // The search field filters the list.
  type(QStringLiteral("HELLO"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"# Today", "hello world"}));
  EXPECT_EQ(preview.text()->toPlainText().toStdString(), "  hello\nworld\n");
  EXPECT_EQ(preview.source()->text().toStdString(), "Text Editor");
  type(QStringLiteral("nothing like it"));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(list().emptyText()->text().toStdString(), "No matches");
  EXPECT_TRUE(list().emptyText()->isVisible());
  EXPECT_FALSE(preview.source()->isVisible());
  picture("clipboard-no-matches");
}

TEST_F(ClipboardScreenTest, AClickSelectsByPositionAndADoubleClickPastes) {
  fillHistory();
  openScreen();
  // Real clicks through the X server and the window manager.
  clickOnScreen(list().viewport()->mapToGlobal(list().rowRect(2).center()));
  ASSERT_TRUE(QTest::qWaitFor([this] { return standIns.model->selection() == 2; }, waitLimitMs));
  EXPECT_EQ(standIns.dismissals, 0);
  ClipPreview& preview = *screen()->preview();
  // Decoded on a worker thread.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return preview.image().size() == QSize(1920, 1080); }, waitLimitMs));
  EXPECT_FALSE(preview.text()->isVisible());
  EXPECT_EQ(preview.source()->text().toStdString(), "Image Viewer");
  const QImage image = picture("clipboard-image");
  // The preview's middle shows the image, scaled to fit.
  const QPoint middle = preview.mapTo(&panel, QPoint(preview.width() / 2, preview.height() / 3));
  EXPECT_TRUE(near(image.pixelColor(middle), QColor(220, 40, 40), 12));

  click(list().viewport(), list().rowRect(3).center());
  EXPECT_EQ(standIns.model->selection(), 3);
  EXPECT_EQ(preview.text()->toPlainText().toStdString(), "/home/me/report.pdf\n/home/me/notes.txt");
  EXPECT_TRUE(preview.text()->font().family().contains(QStringLiteral("Mono")));
  picture("clipboard-files");

  clickOnScreen(list().viewport()->mapToGlobal(list().rowRect(1).center()), 2);
  ASSERT_TRUE(QTest::qWaitFor([this] { return standIns.dismissals == 1; }, waitLimitMs));
  EXPECT_EQ(standIns.clipboard->written, std::vector<std::string>{"  hello\nworld\n"});
  EXPECT_EQ(standIns.dismissals, 1);
}

TEST_F(ClipboardScreenTest, TheActionMenuFloatsAtTheBottomRightWithTheChosenEntryHighlighted) {
  fillHistory();
  openScreen();
  EXPECT_FALSE(screen()->actions()->isVisible());
  pressKeys("ctrl+k");
  ASSERT_TRUE(QTest::qWaitFor([this] { return screen()->actions()->isVisible(); }, waitLimitMs));
  pressKeys("Down");
  pressKeys("Down");
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return screen()->actions()->highlighted() == 2; }, waitLimitMs));

  ClipActionMenu& menu = *screen()->actions();
  std::vector<std::string> titles;
  std::vector<std::string> shortcuts;
  for (const ClipActionMenu::Shown& row : menu.shownRows()) {
    titles.push_back(row.title->text().toStdString());
    shortcuts.push_back(row.shortcut->isVisible() ? row.shortcut->text().toStdString() : "");
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Paste", "Copy", "Pin or Unpin", "Delete",
                                              "Never Save from This App"}));
  EXPECT_EQ(shortcuts,
            (std::vector<std::string>{"\u21B5", "Ctrl+C", "Ctrl+P", "Ctrl+Backspace", ""}));
  EXPECT_EQ(menu.width(), 250);
  EXPECT_EQ(menu.geometry().right() + 1, screen()->width() - 10);
  EXPECT_EQ(menu.geometry().bottom() + 1, screen()->height() - 10);

  const QImage image = picture("clipboard-actions");
  // The highlighted entry's fill is lighter than its neighbours'.
  auto lightness = [&](int row) {
    return image.pixelColor(menu.mapTo(&panel, menu.rowRect(row).topLeft() + QPoint(120, 3)))
        .lightness();
  };
  EXPECT_GT(lightness(2), lightness(1) + 15);
  EXPECT_GT(lightness(2), lightness(3) + 15);

  // Return runs "Pin or Unpin" on the selected item and closes the menu.
  pressKeys("Return");
  ASSERT_TRUE(QTest::qWaitFor([this] { return !screen()->actions()->isVisible(); }, waitLimitMs));
  EXPECT_TRUE(QTest::qWaitFor([this] { return listed().front() == "# Today"; }, waitLimitMs));
}

TEST_F(ClipboardScreenTest, TheSelectionScrollsIntoViewAndWrapsAround) {
  const Date now = std::chrono::system_clock::now();
  for (int item = 0; item < 30; ++item) {
    store().add(ClipboardKind::text, "item " + std::to_string(item), std::nullopt, std::nullopt,
                now - std::chrono::milliseconds(30 - item));
  }
  openScreen();
  EXPECT_EQ(list().verticalScrollBar()->value(), 0);
  pressKeys("Up");
  ASSERT_TRUE(QTest::qWaitFor([this] { return standIns.model->selection() == 29; }, waitLimitMs));
  EXPECT_TRUE(list().viewport()->rect().contains(list().rowRect(29)));
  EXPECT_GT(list().verticalScrollBar()->value(), 0);
  picture("clipboard-scrolled");
  pressKeys("Down");
  ASSERT_TRUE(QTest::qWaitFor([this] { return standIns.model->selection() == 0; }, waitLimitMs));
  EXPECT_TRUE(list().viewport()->rect().contains(list().rowRect(0)));
}

TEST_F(ClipboardScreenTest, WithoutAStoreTheFooterSaysTheHistoryIsOff) {
  openScreen();
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(list().emptyText()->text().toStdString(), "Nothing copied yet");
  EXPECT_TRUE(list().emptyText()->isVisible());
  EXPECT_EQ(panel.view()->footer()->status()->text().toStdString(),
            "Clipboard history is off: its key couldn't be opened");
  EXPECT_TRUE(panel.view()->footer()->status()->isVisible());
  picture("clipboard-off");
}

TEST_F(ClipboardScreenTest, TheHistoryIsNotCalledEmptyBeforeItsListingArrives) {
  store().add(ClipboardKind::text, "kept note", std::nullopt, std::nullopt,
              std::chrono::system_clock::now());
  ASSERT_TRUE(activate(panel));
  // Opened without running the event loop, so the listing, read on a worker, cannot have been
  // loaded yet: the screen shows while the history is still unknown.
  standIns.model->setQuery("Clipboard History");
  standIns.model->activate();
  ASSERT_NE(screen(), nullptr);
  EXPECT_FALSE(standIns.model->clipsListed());
  EXPECT_FALSE(list().emptyText()->isVisible());

  ASSERT_TRUE(QTest::qWaitFor([this] { return standIns.model->clips().size() == 1; }, waitLimitMs));
  QCoreApplication::processEvents();
  EXPECT_EQ(listed(), (std::vector<std::string>{"# Today", "kept note"}));
  EXPECT_FALSE(list().emptyText()->isVisible());
}

TEST_F(ClipboardScreenTest, AnImageStoredUnderADeletedItemsIdShowsItsOwnPicture) {
  store().add(ClipboardKind::image, pngBytes(200, 100, QColor(220, 40, 40)), std::nullopt,
              std::nullopt, std::chrono::system_clock::now());
  const std::int64_t firstId = store().items(1).front().id;
  openScreen();
  EXPECT_EQ(listed(), (std::vector<std::string>{"# Today", "Image (200\u00D7100)"}));
  picture("clipboard-first-image");

  pressKeys("Escape");
  ASSERT_TRUE(QTest::qWaitFor([this] { return screen() == nullptr; }, waitLimitMs));
  store().remove(firstId);
  store().add(ClipboardKind::image, pngBytes(50, 400, QColor(40, 80, 220)), std::nullopt,
              std::nullopt, std::chrono::system_clock::now());
  ASSERT_EQ(store().items(1).front().id, firstId);
  openScreen();
  EXPECT_EQ(listed(), (std::vector<std::string>{"# Today", "Image (50\u00D7400)"}));
  const QImage image = picture("clipboard-next-image");
  EXPECT_TRUE(near(image.pixelColor(inList(0, QPoint(8 + 14, 20))), QColor(40, 80, 220), 12));
}

}  // namespace
}  // namespace paneltest
