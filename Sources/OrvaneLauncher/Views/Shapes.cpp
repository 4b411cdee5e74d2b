#include "Sources/OrvaneLauncher/Views/Shapes.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Sources/OrvaneLauncher/Views/Symbols.h"

namespace launcher {

void paintOrvaneMark(QPainter& painter, const QRectF& square, const QColor& fill) {
  const qreal size = square.width();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(square, size * 0.42, size * 0.42);

  const QSizeF pill(size * 0.13, size * 0.26);
  const qreal gap = size * 0.16;
  const QPointF centre = square.center();
  painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.85f));
  for (const qreal side : {-1.0, 1.0}) {
    const qreal middleX = centre.x() + side * (gap + pill.width()) / 2;
    const QRectF box(middleX - pill.width() / 2, centre.y() - pill.height() / 2, pill.width(),
                     pill.height());
    painter.drawRoundedRect(box, pill.width() / 2, pill.width() / 2);
  }
  painter.restore();
}

void paintCommandTile(QPainter& painter, const QRectF& square, const QString& symbol,
                      const QColor& base) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient shade(square.topLeft(), square.bottomLeft());
  QColor top = base;
  top.setAlphaF(0.82f);
  shade.setColorAt(0, top);
  shade.setColorAt(1, base);
  painter.setPen(Qt::NoPen);
  painter.setBrush(shade);
  painter.drawRoundedRect(square, 6, 6);

  // Stroked inside the border: the pen runs along a rectangle inset by half its width.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.14f), 0.5));
  painter.drawRoundedRect(square.adjusted(0.25, 0.25, -0.25, -0.25), 5.75, 5.75);

  const qreal side = 12;
  const QRectF symbolBox(square.center().x() - side / 2, square.center().y() - side / 2, side,
                         side);
  paintSymbol(painter, symbolBox, symbol, Qt::white);
  painter.restore();
}

void paintUrgentDot(QPainter& painter, const QRectF& iconBox) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF dot(iconBox.right() - 9 + 2, iconBox.top() - 2, 9, 9);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(255, 59, 48));
  painter.drawEllipse(dot);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.35f), 1));
  painter.drawEllipse(dot);
  painter.restore();
}

}  // namespace launcher
