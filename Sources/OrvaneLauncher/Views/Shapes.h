#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace launcher {

// The assistant's mark filling `square`: a rounded square (radius 0.42 of its side) in `fill`
// with two dark upright pills in its middle.
void paintOrvaneMark(QPainter& painter, const QRectF& square, const QColor& fill);

// A command tile filling `square` (drawn 24 x 24): a rounded square (radius 6) shaded from the
// base colour at 0.82 opacity at the top to full opacity at the bottom, a thin light inner
// border, and the symbol in white, 12 high, in its middle.
void paintCommandTile(QPainter& painter, const QRectF& square, const QString& symbol,
                      const QColor& base);

// The red dot of an urgent row, overhanging the top-right corner of the icon box.
void paintUrgentDot(QPainter& painter, const QRectF& iconBox);

}  // namespace launcher
