#include "tests/Sources/OrvaneLauncher/Views/PanelFixture.h"

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "Sources/OrvaneLauncher/Views/Footer.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"

namespace paneltest {

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance) {
  const int worst = std::max({std::abs(actual.red() - expected.red()),
                              std::abs(actual.green() - expected.green()),
                              std::abs(actual.blue() - expected.blue())});
  if (worst <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << actual.name().toStdString() << " is not near " << expected.name().toStdString();
}

QColor overPanel(double opacity) {
  return QColor::fromRgbF(static_cast<float>((30 + (255 - 30) * opacity) / 255),
                          static_cast<float>((30 + (255 - 30) * opacity) / 255),
                          static_cast<float>((36 + (255 - 36) * opacity) / 255));
}

PanelFixture::PanelFixture()
    : standIns(folder.path()),
      panel(
          *standIns.model, [this] { return standIns.settings->current().clipboardEnabled; },
          false) {
  panel.move(100, 100);
  panel.show();
}

QLineEdit& PanelFixture::field() {
  return *panel.view()->searchBar()->field();
}

std::vector<std::string> PanelFixture::footerHints() {
  std::vector<std::string> texts;
  for (QLabel* label : panel.view()->footer()->hints()->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      texts.push_back(label->text().toStdString());
    }
  }
  return texts;
}

void PanelFixture::type(const QString& text) {
  field().selectAll();
  QTest::keyClicks(&field(), text);
  QCoreApplication::processEvents();
}

QImage PanelFixture::picture(const std::string& name) {
  QCoreApplication::processEvents();
  QImage image = panel.grab().toImage();
  if (const char* shots = std::getenv("ORVANE_SCREENSHOTS")) {
    image.save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
  }
  return image;
}

QPoint PanelFixture::inPanel(QWidget* widget, QPoint point) {
  return widget->mapTo(&panel, point);
}

void PanelFixture::click(QWidget* widget, QPoint point, int count) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, point);
  if (count == 2) {
    // The second click as the window system delivers it: a press that Qt reports as a double
    // click, then its release.
    QTest::mouseDClick(widget, Qt::LeftButton, {}, point);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, point);
  }
  QCoreApplication::processEvents();
}

}  // namespace paneltest
