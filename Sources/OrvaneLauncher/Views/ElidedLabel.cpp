/*
 * Draws one line of text, elided at paint time to the current width, while the size hints ask for
 * the full text's width and allow zero.
 */
#include "Sources/OrvaneLauncher/Views/ElidedLabel.h"

#include <QPainter>

namespace launcher {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent), colour_(Qt::white) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) {
    return;
  }
  text_ = text;
  // The size hint follows the text, so the layout has to ask for it again.
  updateGeometry();
  update();
}

void ElidedLabel::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_);
  const QString shown = fontMetrics().elidedText(text_, Qt::ElideRight, width());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace launcher
