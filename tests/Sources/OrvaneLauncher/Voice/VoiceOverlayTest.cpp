#include "Sources/OrvaneLauncher/Voice/VoiceOverlay.h"

#include <gtest/gtest.h>

#include <functional>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "tests/support/BuildPaths.h"
#include "tests/support/desktop/RunProgram.h"
#include "tests/support/desktop/WindowActivation.h"

namespace launcher {
namespace {

// Long enough for a loaded machine; the pill's own delays are 3 s at most.
constexpr int pillWaitMs = 15000;
const QColor backdropColour(20, 160, 60);

// An ordinary window under the pill, in a colour of its own, that counts the clicks it gets.
class Backdrop final : public QWidget {
 public:
  int clicks = 0;

  Backdrop() {
    setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, backdropColour);
    setPalette(palette);
    setWindowTitle("backdrop");
    setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// What a person sees on the screen once `drawn` holds for it (the X server shows a frame some
// time after the widget painted it; the last look when it never does), kept as NAME.png beside
// the test, and the area around `pill` twice as large as NAME-pill.png.
QImage screenshotOnce(const std::string& name, QRect pill,
                      const std::function<bool(const QImage&)>& drawn) {
  QImage image;
  // Whether it ever held is for the caller to check on the image.
  (void)QTest::qWaitFor(
      [&] {
        image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return drawn(image);
      },
      pillWaitMs);
  const QString path = QString::fromStdString(testsupport::binaryDirectory() +
                                              "/tests/Sources/OrvaneLauncher/Voice/" + name);
  image.save(path + ".png");
  image.copy(pill.adjusted(-30, -30, 30, 30))
      .scaled(pill.size() * 2 + QSize(120, 120))
      .save(path + "-pill.png");
  return image;
}

bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
             std::abs(a.blue() - b.blue()) <
         40;
}

// Whether some pixel of `area` is much brighter than the pill's dark body: drawn text.
bool hasBrightPixels(const QImage& image, QRect area) {
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (QColor(image.pixel(x, y)).lightness() > 150)
        return true;
  return false;
}

class VoiceOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backdrop.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&backdrop, pillWaitMs));
    ASSERT_TRUE(testsupport::activateWindow(static_cast<std::uint32_t>(backdrop.winId()),
                                            [] { QCoreApplication::processEvents(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&backdrop, pillWaitMs));
  }

  QRect pillGeometry() { return overlay.panel().geometry(); }
  bool pillShown() { return overlay.panel().isVisible(); }

  Backdrop backdrop;
  VoiceOverlay overlay;
};

TEST_F(VoiceOverlayTest, ListeningShowsThePillAtTheBottomCentreWithoutTakingFocusOrClicks) {
  overlay.show(VoiceState::listening(""));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay.panel(), pillWaitMs));
  EXPECT_EQ(overlay.panel().label(), "Listening…");
  EXPECT_TRUE(overlay.panel().labelIsSecondary());
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(pillGeometry(), QRect(visible.x() + (visible.width() - 460) / 2,
                                  visible.bottom() + 1 - 36 - 64, 460, 64));

  // The backdrop keeps the focus, and a click on the pill lands on the backdrop.
  EXPECT_TRUE(backdrop.isActiveWindow());
  const QPoint centre = pillGeometry().center();
  testsupport::runProgram({"xdotool", "mousemove", std::to_string(centre.x()),
                           std::to_string(centre.y()), "click", "1"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return backdrop.clicks == 1; }, pillWaitMs));
  EXPECT_TRUE(backdrop.isActiveWindow());

  const QRect before = pillGeometry();
  overlay.show(VoiceState::listening("what time is it"));
  EXPECT_EQ(overlay.panel().label(), "what time is it");
  EXPECT_FALSE(overlay.panel().labelIsSecondary());
  EXPECT_EQ(pillGeometry(), before);

  overlay.show(VoiceState::idle());
  EXPECT_FALSE(pillShown());
  EXPECT_EQ(overlay.model().text(), "");
}

TEST_F(VoiceOverlayTest, ThePillIsACapsuleWithItsBadgeAndTheLatestWordsOfALongTranscript) {
  overlay.model().setLevel(1);
  overlay.show(VoiceState::listening(
      "could you please tell me what the weather will be like tomorrow morning in the mountains "
      "near the lake where we stayed last summer"));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay.panel(), pillWaitMs));
  // The level grows the badge's circle to one and a half times the badge, and back.
  ASSERT_TRUE(QTest::qWaitFor([&] { return overlay.panel().circleDiameter() == 51; }, pillWaitMs));
  const QRect pill = pillGeometry();
  // Outside the capsule's rounded ends the backdrop shows; inside is the pill's dark body, the
  // badge's blue circle and white text.
  const auto corners = [&](const QImage& image) {
    return near(image.pixel(pill.topLeft() + QPoint(2, 2)), backdropColour) &&
           near(image.pixel(pill.topRight() + QPoint(-2, 2)), backdropColour);
  };
  const auto body = [&](const QImage& image) {
    return QColor(image.pixel(pill.center() + QPoint(0, 20))).lightness() < 60;
  };
  const auto badgeRing = [&](const QImage& image) {
    return QColor(image.pixel(pill.left() + 14 + 17 - 22, pill.center().y()));
  };
  const auto ringIsBlue = [&](const QImage& image) {
    return badgeRing(image).blue() > badgeRing(image).red() + 20;
  };
  const auto text = [&](const QImage& image) {
    return hasBrightPixels(image, QRect(pill.left() + 60, pill.top() + 20, 380, 24));
  };
  const QImage image = screenshotOnce("voice-pill-listening", pill, [&](const QImage& image) {
    return corners(image) && body(image) && ringIsBlue(image) && text(image);
  });
  EXPECT_TRUE(corners(image));
  EXPECT_TRUE(body(image));
  EXPECT_TRUE(ringIsBlue(image)) << "no blue circle around the badge";
  EXPECT_TRUE(text(image));

  overlay.model().setLevel(0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return overlay.panel().circleDiameter() == 34; }, pillWaitMs));
}

TEST_F(VoiceOverlayTest, AProblemShowsItsSentenceAndGoesAwayByItself) {
  overlay.show(VoiceState::problem("The microphone couldn't start."));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&overlay.panel(), pillWaitMs));
  EXPECT_EQ(overlay.panel().label(), "The microphone couldn't start.");
  EXPECT_FALSE(overlay.panel().labelIsSecondary());
  const QRect pill = pillGeometry();
  const QImage image = screenshotOnce("voice-pill-problem", pill, [&](const QImage& image) {
    return hasBrightPixels(image, QRect(pill.left() + 60, pill.top() + 20, 380, 24));
  });
  EXPECT_TRUE(hasBrightPixels(image, QRect(pill.left() + 60, pill.top() + 20, 380, 24)));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !pillShown(); }, pillWaitMs));
  EXPECT_EQ(overlay.model().problem(), std::nullopt);
}

TEST_F(VoiceOverlayTest, ListeningRightAfterAProblemClearsItAndOutlivesItsExpiry) {
  overlay.show(VoiceState::problem("The microphone couldn't start."));
  overlay.show(VoiceState::listening("hello"));
  EXPECT_EQ(overlay.panel().label(), "hello");
  // Past the problem's expiry, which finds no problem and leaves the pill alone: a timer of the
  // same loop that is due later (a coarse timer may be 5% late) proves the expiry has run.
  bool expired = false;
  QTimer::singleShot(VoiceOverlay::problemShownMs * 11 / 10, Qt::PreciseTimer,
                     [&] { expired = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return expired; }, pillWaitMs));
  EXPECT_TRUE(pillShown());
}

TEST_F(VoiceOverlayTest, IdleWhileHiddenClearsTheModelAndARebuiltPillKeepsIt) {
  overlay.show(VoiceState::listening("first words"));
  overlay.rebuildPanel();
  EXPECT_FALSE(pillShown());
  EXPECT_EQ(overlay.panel().label(), "first words");
  overlay.show(VoiceState::idle());
  EXPECT_EQ(overlay.model().text(), "");
  EXPECT_EQ(overlay.panel().label(), "Listening…");
}

}  // namespace
}  // namespace launcher
