/*
 * Paints a translucent rounded key and lets QLabel draw the text over it, at a size fixed to the
 * label's hint.
 */
#include "Sources/OrvaneLauncher/Views/Keycap.h"

#include <QPainter>

#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {

Keycap::Keycap(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setFont(systemFont(11, QFont::Medium));
  setAlignment(Qt::AlignCenter);
  setContentsMargins(6, 0, 6, 0);
  setMinimumSize(20, 20);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void Keycap::paintEvent(QPaintEvent* event) {
  {
    // The inner scope ends this painter before QLabel starts its own, as a widget takes one at a
    // time.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.1f));
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
  }
  QLabel::paintEvent(event);
}

}  // namespace launcher
