#include "Sources/OrvaneLauncher/Views/Palette.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>

#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QString>
#include <QTextBoundaryFinder>
#include <QWidget>

namespace launcher {

namespace {

int userPerceivedLength(const QString& text) {
  QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (boundaries.toNextBoundary() != -1) {
    ++count;
  }
  return count;
}

}  // namespace

QColor accent() {
  static const QColor colour = QColor::fromRgbF(0.42f, 0.42f, 0.94f, 1.0f);
  return colour;
}

QColor color(const std::optional<std::string>& hex) {
  if (!hex) {
    return accent();
  }
  const QString text = QString::fromStdString(*hex);
  QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
  const qsizetype firstEnd = boundaries.toNextBoundary();
  const QString digits = firstEnd < 0 ? QString() : text.mid(firstEnd);
  if (digits.isEmpty() || digits.size() > 8 || userPerceivedLength(text) != 7) {
    return accent();
  }
  std::uint32_t value = 0;
  for (QChar digit : digits) {
    const int nibble = QStringLiteral("0123456789abcdef").indexOf(digit.toLower());
    if (nibble < 0) {
      return accent();
    }
    value = value << 4 | static_cast<std::uint32_t>(nibble);
  }
  return QColor::fromRgbF(((value >> 16) & 0xff) / 255.0f, ((value >> 8) & 0xff) / 255.0f,
                          (value & 0xff) / 255.0f, 1.0f);
}

QColor primaryText() {
  return QColor::fromRgbF(1, 1, 1, 0.92f);
}

QColor secondaryText() {
  return QColor::fromRgbF(1, 1, 1, 0.55f);
}

void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget.setPalette(palette);
}

void blendIntoPanel(QAbstractScrollArea& area) {
  area.setFrameShape(QFrame::NoFrame);
  area.setFocusPolicy(Qt::NoFocus);
  area.viewport()->setAutoFillBackground(false);
  area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area.verticalScrollBar()->setStyleSheet(QStringLiteral(
      "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }"
      "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 3px;"
      " min-height: 24px; }"
      "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

QFont systemFont(int pixelSize, QFont::Weight weight) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  return font;
}

QFont applicationFont() {
  constexpr int pixels = 13;
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal dotsPerInch = screen != nullptr ? screen->logicalDotsPerInchY() : 96.0;
  QFont font = systemFont(pixels);
  font.setPointSizeF(pixels * 72.0 / dotsPerInch);
  return font;
}

}  // namespace launcher
