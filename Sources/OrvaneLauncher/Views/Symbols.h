#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace launcher {

// The launcher's own small set of symbols, named like the rows ask for them ("pause.fill",
// "trash.fill", "command"...), drawn from SVG in the given colour. A name outside the set draws
// "command". Main thread only (the renderers are cached).
void paintSymbol(QPainter& painter, const QRectF& box, const QString& name, const QColor& colour);

// Whether the set has a symbol of that name.
bool hasSymbol(const QString& name);

}  // namespace launcher
