#include "Sources/OrvaneLauncher/Views/RowView.h"

#include <algorithm>
#include <utility>

#include <QMouseEvent>
#include <QPainter>

#include "Sources/OrvaneLauncher/Views/CommandTile.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/RowIcons.h"
#include "Sources/OrvaneLauncher/Views/Shapes.h"

namespace launcher {

namespace {

constexpr int rowHeight = 42;
constexpr int sideMargin = 10;
constexpr int iconSide = 24;
constexpr int gap = 12;  // between the icon, the texts and the kind
// The urgent dot overhangs the icon's top-right corner by this much.
constexpr int overhang = 2;

const QFont& titleFont() {
  static const QFont font = systemFont(14);
  return font;
}

const QFont& subtitleFont() {
  static const QFont font = systemFont(13);
  return font;
}

const QFont& kindFont() {
  static const QFont font = systemFont(12);
  return font;
}

// The icon's square and the urgent dot's overhang.
QRect iconArea(const QRect& icon) {
  return icon.adjusted(0, -overhang, overhang, overhang);
}

// A line of text's box of `width`, centred in the row at its font's height.
QRect textLine(int x, int width, const QFontMetrics& metrics) {
  return {x, (rowHeight - metrics.height()) / 2, std::max(0, width), metrics.height()};
}

}  // namespace

int rowIconPixels(const QWidget& widget) {
  return qRound(iconSide * widget.devicePixelRatioF());
}

RowView::RowView(QWidget* parent) : QWidget(parent) {
  setFixedHeight(rowHeight);
  setAttribute(Qt::WA_Hover, false);
  connect(&RowIcons::shared(), &RowIcons::arrived, this, [this] {
    if (row_.icon) {
      update(iconArea(parts().icon));
    }
  });
}

void RowView::setRow(const Row& row, bool selected) {
  if (row == row_ && selected == selected_) {
    return;
  }
  row_ = row;
  selected_ = selected;
  title_ = QString::fromStdString(row.title);
  subtitle_ = row.subtitle ? QString::fromStdString(*row.subtitle) : QString();
  kind_ = QString::fromStdString(row.kind);
  update();
}

RowView::Parts RowView::parts() const {
  // The title keeps the width of its text and the kind that of its own at the right end; the
  // subtitle takes what is left between them, so a long query shortens only the subtitle. Only
  // a title too long for the row gives way, down to nothing.
  const QFontMetrics titleMetrics(titleFont(), this);
  const QFontMetrics kindMetrics(kindFont(), this);
  const int kindWidth =
      kindMetrics.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft, kind_).width();
  const int kindX = width() - sideMargin - kindWidth;
  const int titleX = sideMargin + iconSide + gap;
  const int titleWidth =
      std::min(titleMetrics.horizontalAdvance(title_) + 1, kindX - gap - gap - titleX);
  const int subtitleX = titleX + std::max(0, titleWidth) + gap;

  Parts parts;
  parts.icon = QRect(sideMargin, (rowHeight - iconSide) / 2, iconSide, iconSide);
  parts.title = textLine(titleX, titleWidth, titleMetrics);
  if (row_.subtitle) {
    parts.subtitle =
        textLine(subtitleX, kindX - gap - subtitleX, QFontMetrics(subtitleFont(), this));
  }
  parts.kind = QRect(kindX, 0, kindWidth, rowHeight);
  return parts;
}

void RowView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (selected_) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    painter.restore();
  }
  const Parts parts = this->parts();
  paintIcon(painter, parts.icon);

  auto paintLine = [&painter](const QRect& box, const QFont& font, const QColor& colour,
                              const QString& text) {
    painter.setFont(font);
    painter.setPen(colour);
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, box.width());
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, shown);
  };
  paintLine(parts.title, titleFont(), primaryText(), title_);
  if (row_.subtitle) {
    paintLine(parts.subtitle, subtitleFont(), secondaryText(), subtitle_);
  }
  painter.setFont(kindFont());
  painter.setPen(secondaryText());
  painter.drawText(parts.kind, Qt::AlignLeft | Qt::AlignVCenter, kind_);
}

void RowView::paintIcon(QPainter& painter, const QRect& box) const {
  painter.save();
  // The icon's smoothed edges stay within its own square and the dot's overhang.
  painter.setClipRect(iconArea(box));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  using Found = std::pair<RowIcons::State, const QImage*>;
  const auto [state, image] = row_.icon ? RowIcons::shared().find(*row_.icon, rowIconPixels(*this))
                                        : Found(RowIcons::State::missing, nullptr);
  if (image != nullptr) {
    painter.drawImage(QRectF(box), *image);
  } else if (state == RowIcons::State::loading) {
    // Drawn once it has arrived: a fallback shown meanwhile would flicker.
  } else if (row_.tint) {
    paintOrvaneMark(painter, box, color(row_.tint));
  } else {
    paintCommandTile(painter, box, QString::fromStdString(row_.symbol.value_or("command")),
                     commandTileBase(row_.tile));
  }
  if (row_.urgent) {
    paintUrgentDot(painter, box);
  }
  painter.restore();
}

void RowView::mousePressEvent(QMouseEvent* event) {
  pressed_ = event->button() == Qt::LeftButton;
}

// The second press of a double click is not a click of its own: Qt would pass it on as a press,
// and the row would run twice (a toggle such as pausing the history would undo itself).
void RowView::mouseDoubleClickEvent(QMouseEvent*) {
  pressed_ = false;
}

void RowView::mouseReleaseEvent(QMouseEvent* event) {
  const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->pos());
  pressed_ = false;
  if (click) {
    emit clicked();
  }
}

}  // namespace launcher
