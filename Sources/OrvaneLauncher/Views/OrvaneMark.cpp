#include "Sources/OrvaneLauncher/Views/OrvaneMark.h"

#include <QPainter>

#include "Sources/OrvaneLauncher/Views/Shapes.h"

namespace launcher {

OrvaneMark::OrvaneMark(int size, QColor colour, QWidget* parent)
    : QWidget(parent), colour_(std::move(colour)) {
  setFixedSize(size, size);
}

void OrvaneMark::setColour(const QColor& colour) {
  if (colour != colour_) {
    colour_ = colour;
    update();
  }
}

void OrvaneMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintOrvaneMark(painter, QRectF(rect()), colour_);
}

}  // namespace launcher
