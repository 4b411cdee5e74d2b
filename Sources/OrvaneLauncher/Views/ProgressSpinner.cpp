#include "Sources/OrvaneLauncher/Views/ProgressSpinner.h"

#include <QPainter>
#include <QTimerEvent>

#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {

namespace {

constexpr int spokes = 12;

}  // namespace

ProgressSpinner::ProgressSpinner(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const qreal outer = width() / 2.0;
  for (int spoke = 0; spoke < spokes; ++spoke) {
    // The spoke at the current step is brightest; the ones behind it fade out.
    const int age = (step_ - spoke + spokes) % spokes;
    QColor colour = secondaryText();
    colour.setAlphaF(colour.alphaF() * (1.0f - 0.75f * age / spokes));
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.save();
    painter.rotate(spoke * 360.0 / spokes);
    painter.drawLine(QPointF(0, -outer * 0.45), QPointF(0, -outer + 1));
    painter.restore();
  }
}

void ProgressSpinner::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  step_ = (step_ + 1) % spokes;
  update();
}

void ProgressSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start(80, this);
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

}  // namespace launcher
