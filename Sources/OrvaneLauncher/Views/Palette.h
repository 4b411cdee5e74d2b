#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QFont>

class QAbstractScrollArea;
class QWidget;

namespace launcher {

// The launcher's accent colour, sRGB (0.42, 0.42, 0.94).
QColor accent();

// A colour written "#RRGGBB". The first character is not examined; any text that is absent, not
// exactly seven characters long or not hexadecimal after its first character gives the accent.
QColor color(const std::optional<std::string>& hex);

// Text styles on the panel's dark background.
QColor primaryText();
QColor secondaryText();

// Sets the colour a widget's text (and a label's) is drawn in.
void setTextColour(QWidget& widget, const QColor& colour);

// Makes a scroll area part of the panel: no frame, the panel's fill showing through, no
// horizontal scrolling, a slim light vertical scroll bar, and no keyboard focus (keys stay with
// the search field and reach the model there).
void blendIntoPanel(QAbstractScrollArea& area);

// The panel's font (DejaVu Sans) at a size in device-independent pixels.
QFont systemFont(int pixelSize, QFont::Weight weight = QFont::Normal);

// The application's default font: systemFont(13) given in points. SVG icons scale their text from
// the default font's point size, which a font given in pixels lacks (their text then vanishes).
// Needs the QGuiApplication.
QFont applicationFont();

}  // namespace launcher
