/*
 * Paints a strip of white at alpha 0.25 * 0.4 = 0.1, fixed at 1 thick and free to stretch
 * lengthwise.
 */
#include "Sources/OrvaneLauncher/Views/Divider.h"

#include <QPainter>

namespace launcher {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
  if (orientation == Qt::Horizontal) {
    setFixedHeight(1);
  } else {
    setFixedWidth(1);
  }
}

void Divider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.25f * 0.4f));
}

}  // namespace launcher
