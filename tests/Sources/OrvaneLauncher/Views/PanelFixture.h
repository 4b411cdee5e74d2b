#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>
#include <QPoint>

#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"
#include "tests/Sources/OrvaneLauncher/Views/PanelStandIns.h"
#include "tests/support/TemporaryFolder.h"

class QLineEdit;
class QWidget;

namespace paneltest {

// Channels within a tolerance: anti-aliasing and blending round differently.
::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 10);

// White at `opacity` over the panel's own opaque fill.
QColor overPanel(double opacity);

// The launcher's panel on the stand-in model, shown on the test's display (opaque, as without a
// compositor).
class PanelFixture : public ::testing::Test {
 protected:
  PanelFixture();

  QLineEdit& field();
  // The footer's hints, label and keycap texts in order.
  std::vector<std::string> footerHints();
  // Types over the field's whole text, as a person would after selecting it.
  void type(const QString& text);
  // The panel as drawn, also kept as a picture when ORVANE_SCREENSHOTS names a folder.
  QImage picture(const std::string& name);
  QPoint inPanel(QWidget* widget, QPoint point);
  // Clicks the left button at `point` of `widget`, twice for a double click.
  void click(QWidget* widget, QPoint point, int count = 1);

  testsupport::TemporaryFolder folder;
  StandInModel standIns;
  LauncherPanel panel;
};

}  // namespace paneltest
