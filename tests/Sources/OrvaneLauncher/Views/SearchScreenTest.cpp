// The panel's search screen on a real X display: what its widget tree shows for the model's
// state, a few pixels of its image, and what clicks do.
#include <cstdlib>

#include <gtest/gtest.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Sources/OrvaneLauncher/Views/CommandTile.h"
#include "Sources/OrvaneLauncher/Views/Footer.h"
#include "Sources/OrvaneLauncher/Views/Keycap.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/ResultList.h"
#include "Sources/OrvaneLauncher/Views/RowView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"
#include "tests/Sources/OrvaneLauncher/Views/DesktopApplication.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace paneltest {
namespace {

std::vector<LaunchableApp> someApps() {
  return {{"org.example.Editor.desktop", "Text Editor", "/apps/editor.desktop", ""},
          {"org.example.Files.desktop", "Files", "/apps/files.desktop", ""},
          {"org.example.Terminal.desktop", "Terminal", "/apps/terminal.desktop", ""}};
}

class SearchScreenTest : public PanelFixture {
 protected:
  SearchScreenTest() {
    standIns.workspace->running = {"org.example.Files.desktop"};
    standIns.showWith(someApps());
    QCoreApplication::processEvents();
  }

  ResultList& list() { return *panel.view()->resultList(); }

  std::vector<std::string> headers() {
    std::vector<std::string> texts;
    for (QLabel* label : list().shownHeaders()) {
      texts.push_back(label->text().toStdString());
    }
    return texts;
  }
  std::vector<std::string> rowTitles() {
    std::vector<std::string> texts;
    for (RowView* row : list().shownRows()) {
      texts.push_back(row->titleText().toStdString());
    }
    return texts;
  }
  // Each section's title keeps its margins around its text, and its first row sits 2 below it.
  void expectTitlesOverTheirRows() {
    std::size_t row = 0;
    for (const RowSection& section : standIns.model->sections()) {
      if (section.rows.empty()) {
        continue;
      }
      QLabel* title = shownHeader(section.title);
      ASSERT_NE(title, nullptr) << section.title;
      EXPECT_EQ(title->contentsMargins(), QMargins(10, 10, 10, 4)) << section.title;
      EXPECT_EQ(title->height(), title->fontMetrics().height() + 10 + 4) << section.title;
      EXPECT_EQ(list().shownRows().at(row)->y(), title->y() + title->height() + 2) << section.title;
      row += section.rows.size();
    }
  }
  QLabel* shownHeader(const std::string& text) {
    for (QLabel* label : list().shownHeaders()) {
      if (label->text().toStdString() == text) {
        return label;
      }
    }
    return nullptr;
  }
  RowView* shownRow(const std::string& title) {
    for (RowView* row : list().shownRows()) {
      if (row->titleText().toStdString() == title) {
        return row;
      }
    }
    return nullptr;
  }
};

TEST_F(SearchScreenTest, EmptyQueryShowsTheSectionsAndTheHints) {
  EXPECT_EQ(headers(), (std::vector<std::string>{"Orvane", "Apps"}));
  // The utilities show only when searched.
  EXPECT_EQ(rowTitles(),
            (std::vector<std::string>{"Ask Orvane", "Clipboard History", "Open Orvane", "Files"}));
  expectTitlesOverTheirRows();
  EXPECT_TRUE(panel.view()->searchBar()->askHint()->isVisible());
  EXPECT_EQ(field().placeholderText().toStdString(), "Search or ask");
  EXPECT_TRUE(field().text().isEmpty());
  EXPECT_EQ(footerHints(), (std::vector<std::string>{"Open", "\u21B5"}));
  EXPECT_FALSE(panel.view()->footer()->status()->isVisible());
  EXPECT_EQ(panel.focusWidget(), &field());
  picture("search-empty");
}

TEST_F(SearchScreenTest, TypingRanksRowsAndTheSelectedRowSitsOnALightFill) {
  type("2+3");
  EXPECT_EQ(standIns.model->query(), "2+3");
  ASSERT_FALSE(headers().empty());
  EXPECT_EQ(headers()[0], "Calculator");
  RowView* result = list().shownRows().at(0);
  EXPECT_EQ(result->titleText().toStdString(), "5");
  EXPECT_EQ(result->subtitleText().toStdString(), "2+3");
  EXPECT_EQ(result->kindText().toStdString(), "Copy");
  EXPECT_TRUE(result->selected());
  expectTitlesOverTheirRows();

  type("ter");
  EXPECT_EQ(standIns.model->query(), "ter");
  const std::vector<std::string> titles = rowTitles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Terminal"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Text Editor"), titles.end());
  EXPECT_EQ(headers(), (std::vector<std::string>{"Results", "Ask"}));

  const QImage image = picture("search-typed");
  RowView* selected = list().shownRows().at(0);
  RowView* other = list().shownRows().at(1);
  ASSERT_TRUE(selected->selected());
  ASSERT_FALSE(other->selected());
  // The same spot of each row's empty middle: white at 0.12 over the panel's dark fill, and the
  // fill itself.
  const QPoint spot(selected->width() / 2 + 60, 4);
  const QColor background(30, 30, 36);
  const QColor fill(30 + (255 - 30) * 0.12, 30 + (255 - 30) * 0.12, 36 + (255 - 36) * 0.12);
  EXPECT_TRUE(near(image.pixelColor(inPanel(selected, spot)), fill, 4));
  EXPECT_TRUE(near(image.pixelColor(inPanel(other, spot)), background, 4));
}

TEST_F(SearchScreenTest, TilesAreDrawnInTheirRowsColours) {
  type("2+3");
  const QImage calculator = picture("search-calculator");
  // The tile's lower part is its base colour at full opacity; the symbol stays in its middle.
  const QPoint tileBottom = inPanel(list().shownRows().at(0), QPoint(10 + 3, 21 + 10));
  EXPECT_TRUE(near(calculator.pixelColor(tileBottom), QColor::fromRgbF(0.97f, 0.56f, 0.16f), 12));

  type("clear clip");
  RowView* clear = shownRow("Clear Clipboard History");
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->subtitleText().toStdString(), "Keeps pinned items");
  const QImage image = picture("search-clear");
  EXPECT_TRUE(near(image.pixelColor(inPanel(clear, QPoint(10 + 3, 21 + 10))),
                   QColor::fromRgbF(0.92f, 0.27f, 0.27f), 12));
}

TEST_F(SearchScreenTest, AQueryThatMatchesNothingOffersOnlyToAskIt) {
  type("qqqqzzzz");
  EXPECT_FALSE(list().showsNoResults());
  EXPECT_EQ(headers(), (std::vector<std::string>{"Ask"}));
  ASSERT_EQ(list().shownRows().size(), 1u);
  EXPECT_EQ(list().shownRows()[0]->titleText().toStdString(), "Ask Orvane");
  EXPECT_EQ(list().shownRows()[0]->subtitleText().toStdString(), "qqqqzzzz");
  picture("search-only-ask");
  type(QString(200, 'q'));
  picture("search-only-ask-long");
}

TEST_F(SearchScreenTest, AClickSelectsARowAndRunsIt) {
  type("clip hist");
  RowView* pause = shownRow("Pause Clipboard History");
  ASSERT_NE(pause, nullptr);
  QTest::mouseClick(pause, Qt::LeftButton, {}, QPoint(pause->width() - 20, 21));
  QCoreApplication::processEvents();
  // Pausing keeps the panel open: the row now offers to resume, and the footer says so.
  EXPECT_FALSE(standIns.settings->current().clipboardEnabled);
  EXPECT_EQ(standIns.settings->changes.size(), 1u);
  EXPECT_NE(shownRow("Resume Clipboard History"), nullptr);
  EXPECT_EQ(panel.view()->footer()->status()->text().toStdString(), "Clipboard history is paused");
  picture("search-paused");

  type("sleep disp");
  RowView* sleep = shownRow("Sleep Display");
  ASSERT_NE(sleep, nullptr);
  // A double click as the window system delivers it: a click, then a press that Qt reports as
  // a double click, then its release.
  QTest::mouseClick(sleep, Qt::LeftButton, {}, QPoint(30, 21));
  QTest::mouseDClick(sleep, Qt::LeftButton, {}, QPoint(30, 21));
  QTest::mouseRelease(sleep, Qt::LeftButton, {}, QPoint(30, 21));
  QCoreApplication::processEvents();
  // The double click runs the action once: a second run would sleep the display again.
  EXPECT_EQ(standIns.workspace->sleeps, 1);
  EXPECT_EQ(standIns.dismissals, 1);
}

TEST_F(SearchScreenTest, KeysMoveThroughEveryRowAndTabAsksOrvane) {
  auto selectedTitle = [this] {
    for (RowView* row : list().shownRows()) {
      if (row->selected()) {
        return row->titleText().toStdString();
      }
    }
    return std::string("(none)");
  };
  ASSERT_TRUE(activate(panel));
  const std::vector<std::string> titles = rowTitles();
  ASSERT_GE(titles.size(), 2u);
  EXPECT_EQ(selectedTitle(), titles.front());
  pressKeys("Down");
  EXPECT_TRUE(QTest::qWaitFor([&] { return selectedTitle() == titles[1]; }, waitLimitMs));
  pressKeys("Up");
  pressKeys("Up");
  EXPECT_TRUE(QTest::qWaitFor([&] { return selectedTitle() == titles.back(); }, waitLimitMs));
  // Letters go on to the field.
  pressKeys("a");
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return field().text() == QStringLiteral("a"); }, waitLimitMs));
  // With a bot known, Tab opens the ask screen with the typed text as its first question.
  standIns.model->willShow();
  modeltest::ScriptedAssistant::answer(standIns.assistant->botCalls,
                                       std::vector<BotChoice>{{"sam", "Sam", "#3366ff"}});
  pressKeys("w");
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return field().text() == QStringLiteral("w"); }, waitLimitMs));
  pressKeys("Tab");
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return standIns.model->screen() == Screen::ask; }, waitLimitMs));
  EXPECT_EQ(field().placeholderText().toStdString(), "Ask Sam");
  EXPECT_FALSE(panel.view()->searchBar()->askHint()->isVisible());
  pressKeys("Escape");
  EXPECT_TRUE(
      QTest::qWaitFor([this] { return standIns.model->screen() == Screen::search; }, waitLimitMs));
  EXPECT_TRUE(panel.view()->searchBar()->askHint()->isVisible());
  pressKeys("Escape");
  EXPECT_TRUE(QTest::qWaitFor([this] { return standIns.dismissals == 1; }, waitLimitMs));
}

TEST(RowViewTest, ALongSubtitleIsShortenedAndTheTitleKeepsItsWholeWidth) {
  Row row;
  row.title = "Ask Orvane";
  row.kind = "Ask";
  for (const int length : {0, 95, 200}) {
    row.subtitle = length == 0 ? std::nullopt : std::optional(std::string(length, 'q'));
    RowView view;
    view.resize(760 - 2 * 8, 42);
    view.setRow(row, false);
    view.show();
    QCoreApplication::processEvents();
    const RowView::Parts parts = view.parts();
    const QFontMetrics titleMetrics(systemFont(14));
    const QFontMetrics kindMetrics(systemFont(12));
    EXPECT_GE(parts.title.width(), titleMetrics.horizontalAdvance("Ask Orvane")) << length;
    EXPECT_LE(parts.kind.right(), view.width() - 10) << length;
    EXPECT_GE(parts.kind.width(), kindMetrics.horizontalAdvance("Ask")) << length;
    if (length > 0) {
      EXPECT_GT(parts.subtitle.width(), 300) << length;  // what is left is the subtitle's
      EXPECT_GT(parts.subtitle.x(), parts.title.right()) << length;
      EXPECT_LT(parts.subtitle.right(), parts.kind.x()) << length;
    }
  }
}

TEST(RowViewTest, AnUrgentRowHasARedDotOverItsIconsCorner) {
  Row row;
  row.title = "Dentist";
  row.kind = "Calendar";
  row.tint = "#3366FF";
  for (const bool urgent : {true, false}) {
    row.urgent = urgent;
    RowView view;
    view.resize(600, 42);
    view.setRow(row, false);
    view.show();
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    // The dot's middle: 9 wide, 2 past the icon's right edge and 2 above its top.
    const QColor dot = image.pixelColor(10 + 24 + 2 - 5, 9 - 2 + 4);
    EXPECT_EQ(dot.red() > 200 && dot.green() < 100, urgent) << dot.name().toStdString();
    // The mark in the tint's colour below the dot.
    EXPECT_TRUE(near(image.pixelColor(10 + 4, 21), QColor(0x33, 0x66, 0xff), 12));
  }
}

TEST(RowViewTest, AnIconFileIsDrawnOnceLoadedAndAMissingOneGivesWayToTheTile) {
  testsupport::TemporaryFolder folder;
  const std::string file = (folder / "green.png").string();
  QImage picture(48, 48, QImage::Format_ARGB32);
  picture.fill(QColor(20, 200, 60));
  ASSERT_TRUE(picture.save(QString::fromStdString(file)));
  const struct {
    std::string icon;
    QColor middle;  // the icon box's middle, left of any symbol
  } cases[] = {
      {file, QColor(20, 200, 60)},
      {(folder / "absent.png").string(), commandTileBase(Tile::graphite)},
  };
  for (const auto& item : cases) {
    Row row;
    row.title = "Files";
    row.kind = "Application";
    row.icon = item.icon;
    RowView view;
    view.resize(600, 42);
    view.setRow(row, false);
    view.show();
    // The picture loads on a thread of its own and the row paints it when it arrives.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return near(view.grab().toImage().pixelColor(10 + 3, 21 + 10), item.middle, 12); },
        waitLimitMs))
        << item.icon;
    EXPECT_EQ(view.titleText().toStdString(), "Files");
  }
}

}  // namespace
}  // namespace paneltest
