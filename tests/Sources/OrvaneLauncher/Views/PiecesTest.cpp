// The pieces of the panel that are plain functions: colours, the footer's status slot and where
// the panel goes on a screen and its outline.
#include <algorithm>

#include <gtest/gtest.h>
#include <QRegion>

#include "Sources/OrvaneLauncher/Views/Footer.h"
#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {
namespace {

TEST(ColourTest, ReadsSixHexDigitsAfterAnyFirstCharacterAndFallsBackToTheAccent) {
  const QColor orange = QColor::fromRgbF(1.0f, 136 / 255.0f, 0.0f);
  const struct {
    std::optional<std::string> text;
    QColor expected;
  } cases[] = {
      {"#ff8800", orange},
      {"#FF8800", orange},
      {"#3366FF", QColor::fromRgbF(0.2f, 0.4f, 1.0f)},
      {"x3366CC", color("#3366CC")},
      {"ff8800", accent()},
      {"#f80", accent()},
      {"#ff8800aa", accent()},
      {"#gg8800", accent()},
      {"#", accent()},
      {"", accent()},
      {std::nullopt, accent()},
      {"# 12345", accent()},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(color(item.text).rgba(), item.expected.rgba()) << item.text.value_or("(absent)");
  }
  EXPECT_NE(color("#3366CC").rgba(), accent().rgba());
}

TEST(FooterStatusTest, ShowsTheFirstStatusThatApplies) {
  const std::string off = "Clipboard history is off: its key couldn't be opened";
  const std::string paused = "Clipboard history is paused";
  const struct {
    std::optional<std::string> notice;
    Screen screen;
    bool ready, enabled, canPaste;
    std::optional<std::string> text;
    bool button;
  } cases[] = {
      {"No bot", Screen::clipboard, false, false, false, "No bot", false},
      {std::nullopt, Screen::clipboard, false, false, true, off, false},
      {std::nullopt, Screen::clipboard, true, false, false, paused, false},
      {std::nullopt, Screen::search, false, false, false, paused, false},
      {std::nullopt, Screen::ask, true, false, true, paused, false},
      {std::nullopt, Screen::clipboard, true, true, false, std::nullopt, true},
      {std::nullopt, Screen::search, true, true, false, std::nullopt, false},
      {std::nullopt, Screen::ask, false, true, false, std::nullopt, false},
      {std::nullopt, Screen::clipboard, true, true, true, std::nullopt, false},
  };
  for (const auto& item : cases) {
    const FooterStatus status =
        FooterStatus::of(item.notice, item.screen, item.ready, item.enabled, item.canPaste);
    EXPECT_EQ(status.text, item.text)
        << static_cast<int>(item.screen) << item.ready << item.enabled << item.canPaste;
    EXPECT_EQ(status.allowPastingButton, item.button);
  }
}

TEST(PanelPlacementTest, CentresHorizontallyWithItsMiddleAtSixtyTwoPercentFromTheBottom) {
  const QSize panel(760, 480);
  // 1024 high: the middle 0.62 x 1024 = 634.88 above the bottom, so at y = 389.12.
  EXPECT_EQ(LauncherPanel::placement(QRect(0, 0, 1280, 1024), panel), QPoint(260, 149));
  // A second screen to the right, with a bar of 30 at its top.
  EXPECT_EQ(LauncherPanel::placement(QRect(1920, 30, 1920, 1050), panel),
            QPoint(1920 + 580, 30 + 399 - 240));
}

TEST(PanelOutlineTest, TheCornersFollowTheArcToTheDevicePixelAtEveryScale) {
  for (const qreal scale : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(scale);
    const QRegion outline = LauncherPanel::outline(QSize(760, 480), scale);
    const int width = static_cast<int>(760 * scale);
    const int height = static_cast<int>(480 * scale);
    EXPECT_EQ(outline.boundingRect(), QRect(0, 0, width, height));
    // A pixel is in when its centre is inside the arc of radius 22 points about the corner's
    // centre; the four corners are mirror images.
    const double radius = 22 * scale;
    int wrong = 0;
    for (int y = 0; y < radius + 2; ++y) {
      for (int x = 0; x < radius + 2; ++x) {
        const double dx = std::max(0.0, radius - (x + 0.5));
        const double dy = std::max(0.0, radius - (y + 0.5));
        const bool inside = dx * dx + dy * dy <= radius * radius;
        for (const QPoint pixel :
             {QPoint(x, y), QPoint(width - 1 - x, y), QPoint(x, height - 1 - y),
              QPoint(width - 1 - x, height - 1 - y)})
          wrong += outline.contains(pixel) != inside ? 1 : 0;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
}  // namespace launcher
