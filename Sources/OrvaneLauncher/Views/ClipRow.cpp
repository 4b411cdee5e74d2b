#include "Sources/OrvaneLauncher/Views/ClipRow.h"

#include <cmath>
#include <ctime>

#include <QPainter>
#include <QPainterPath>

#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/Symbols.h"

namespace launcher {

namespace {

constexpr int pictureSide = 28;

QString symbolOf(ClipboardKind kind) {
  switch (kind) {
    case ClipboardKind::text:
      break;
    case ClipboardKind::image:
      return QStringLiteral("photo");
    case ClipboardKind::files:
      return QStringLiteral("doc");
  }
  return QStringLiteral("text.alignleft");
}

// The local calendar day of a time. localtime_r uses the zone that the last tzset() loaded,
// where every QDateTime conversion checks the zone file again (a stat, often a read): for the
// headings of a 500-item list, on every typed letter, that was most of the key's time.
QDate localDay(Date date) {
  const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970(date)));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    return {};
  }
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

QString ClipRow::title() const {
  if (clip.item->kind != ClipboardKind::image) {
    return clip.title;
  }
  if (picture) {
    return QStringLiteral("Image (%1\u00D7%2)").arg(picture->width).arg(picture->height);
  }
  return QStringLiteral("Image");
}

void ClipRow::paint(QPainter& painter, const QRect& rect) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (selected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
    painter.drawRoundedRect(QRectF(rect), 9, 9);
  }
  const QRectF frame(rect.left() + 8, rect.top() + (rect.height() - pictureSide) / 2.0, pictureSide,
                     pictureSide);
  if (picture) {
    // Filled and cropped to the square, in a rounded clip.
    const QSizeF shown =
        QSizeF(picture->thumbnail.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(frame.center().x() - shown.width() / 2,
                        frame.center().y() - shown.height() / 2, shown.width(), shown.height());
    QPainterPath rounded;
    rounded.addRoundedRect(frame, 6, 6);
    painter.setClipPath(rounded, Qt::IntersectClip);
    painter.drawImage(target, picture->thumbnail);
    painter.setClipping(false);
  } else {
    const qreal side = 12;
    paintSymbol(painter,
                QRectF(frame.center().x() - side / 2, frame.center().y() - side / 2, side, side),
                symbolOf(clip.item->kind), secondaryText());
  }

  const int pinSide = 10;
  const int right = rect.right() + 1 - 8;
  const int titleLeft = static_cast<int>(frame.right()) + 10;
  const int titleRight = clip.item->pinned ? right - pinSide - 10 : right;
  const QFont font = systemFont(13);
  painter.setFont(font);
  painter.setPen(primaryText());
  const QRect titleBox(titleLeft, rect.top(), std::max(titleRight - titleLeft, 0), rect.height());
  // One line whatever the title holds: carriage returns and other line separators included.
  painter.drawText(
      titleBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetrics(font).elidedText(title(), Qt::ElideRight, titleBox.width(), Qt::TextSingleLine));
  if (clip.item->pinned) {
    paintSymbol(
        painter,
        QRectF(right - pinSide, rect.top() + (rect.height() - pinSide) / 2.0, pinSide, pinSide),
        QStringLiteral("pin.fill"), accent());
  }
  painter.restore();
}

std::optional<ClipPicture::Info> clipPicture(const std::shared_ptr<const ClipboardItem>& clip) {
  return clip->kind == ClipboardKind::image ? ClipPicture::info(clip) : std::nullopt;
}

QString clipGroup(const ClipboardItem& clip, const QDate& today) {
  if (clip.pinned) {
    return QStringLiteral("Pinned");
  }
  const QDate day = localDay(clip.lastUsedAt);
  if (day == today) {
    return QStringLiteral("Today");
  }
  if (day == today.addDays(-1)) {
    return QStringLiteral("Yesterday");
  }
  return QStringLiteral("Earlier");
}

}  // namespace launcher
