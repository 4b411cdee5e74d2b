/*
 * Paints the pill from the model: a capsule, a badge and one line of text. A model change repaints
 * at once, but the level is animated, so the badge is drawn from `shownLevel_`, which trails the
 * model's level. The drawing helpers rely on the pen and brush that paintEvent() sets before it
 * calls them.
 */
#include "Sources/OrvaneLauncher/Voice/VoicePill.h"

#include <QBitmap>
#include <QPainter>
#include <QPainterPath>

namespace launcher {

namespace {

constexpr int padding = 14;
constexpr int badgeSize = 34;
constexpr int spacing = 12;
constexpr int fontPixels = 14;
const QString listeningText = QStringLiteral("Listening…");

// The corner radius is half the height: 32 for the 460 by 64 pill, which makes its ends half
// circles.
QPainterPath capsule(QRectF rect) {
  QPainterPath path;
  path.addRoundedRect(rect, rect.height() / 2, rect.height() / 2);
  return path;
}

// Five bars of a sound wave, 14 px high, centred on `centre`.
void drawWaveform(QPainter& painter, QPointF centre) {
  const double heights[] = {0.35, 0.7, 1.0, 0.7, 0.35};
  const double bar = 2, gap = 1.5, full = 14;
  // Five bars of 2 and four gaps of 1.5 take 16 px, so the first bar starts 8 px left of the
  // centre.
  double x = centre.x() - (5 * bar + 4 * gap) / 2;
  for (double h : heights) {
    painter.drawPath(capsule(QRectF(x, centre.y() - full * h / 2, bar, full * h)));
    x += bar + gap;
  }
}

// A microphone crossed out, 14 px high, centred on `centre`.
void drawMicrophoneSlash(QPainter& painter, QPointF centre) {
  const double cx = centre.x(), top = centre.y() - 7;
  painter.drawPath(capsule(QRectF(cx - 3, top, 6, 9)));
  QPen pen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Qt counts angles in sixteenths of a degree, anticlockwise from the right, so this is the lower
  // half of the ellipse. It ends at `top + 11`, where the stem begins.
  painter.drawArc(QRectF(cx - 5, top + 2, 10, 9), 180 * 16, 180 * 16);
  painter.drawLine(QPointF(cx, top + 11), QPointF(cx, top + 14));
  // The slash, with a gap in the badge's colour around it so that it reads over the microphone.
  pen.setWidthF(3.4);
  // The badge's 30 % fill over the pill's body: red and green are 0.3 × 107 + 0.7 × 30 ≈ 53, blue
  // is 0.3 × 240 + 0.7 × 38 ≈ 99. It has to follow the colours in paintEvent().
  pen.setColor(QColor(53, 53, 99));
  painter.setPen(pen);
  painter.drawLine(QPointF(cx - 6, top + 1), QPointF(cx + 6, top + 13));
  pen.setWidthF(1.6);
  pen.setColor(Qt::white);
  painter.setPen(pen);
  painter.drawLine(QPointF(cx - 6, top + 1), QPointF(cx + 6, top + 13));
}

}  // namespace

VoicePill::VoicePill(VoiceOverlayModel& model) : model_(model) {
  setFixedSize(width, height);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  // Without a compositor translucency is lost; the window's own shape keeps it a capsule.
  QBitmap shape(width, height);
  shape.fill(Qt::color0);
  QPainter shapePainter(&shape);
  shapePainter.setRenderHint(QPainter::Antialiasing, false);
  shapePainter.fillPath(capsule(QRectF(0, 0, width, height)), Qt::color1);
  // The painter must let go of the bitmap before it is used as the mask.
  shapePainter.end();
  setMask(shape);

  levelAnimation_.setDuration(120);
  levelAnimation_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&levelAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    shownLevel_ = v.toFloat();
    update();
  });
  connect(&model_, &VoiceOverlayModel::changed, this, [this] { modelChanged(); });
  // A pill built while a level is set starts at that level instead of swelling from 0.
  shownLevel_ = model_.level();
}

QString VoicePill::label() const {
  if (model_.problem())
    return *model_.problem();
  return model_.text().isEmpty() ? listeningText : model_.text();
}

bool VoicePill::labelIsSecondary() const {
  return !model_.problem() && model_.text().isEmpty();
}

double VoicePill::circleDiameter() const {
  // Level 0 gives 34 px, 0.5 gives 42.5 and 1 gives 51.
  return badgeSize * (shownLevel_ * 0.5 + 1);
}

void VoicePill::modelChanged() {
  const float target = model_.level();
  // Text changes arrive here too; the second test keeps them from restarting an animation that is
  // already heading for this level.
  if (target != shownLevel_ && levelAnimation_.endValue().toFloat() != target) {
    levelAnimation_.stop();
    // Starts from the level on screen, so a new target in mid-animation causes no jump.
    levelAnimation_.setStartValue(shownLevel_);
    levelAnimation_.setEndValue(target);
    levelAnimation_.start();
  }
  update();
}

void VoicePill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
  painter.setBrush(QColor(30, 30, 38, 235));
  // The half-pixel inset keeps the 1 px outline wholly inside the window.
  painter.drawPath(capsule(QRectF(0.5, 0.5, width - 1, height - 1)));

  const QPointF badgeCentre(padding + badgeSize / 2.0, height / 2.0);
  const double diameter = circleDiameter();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgbF(0.42, 0.42, 0.94, 0.3));
  painter.drawEllipse(badgeCentre, diameter / 2, diameter / 2);
  painter.setBrush(Qt::white);
  if (model_.problem())
    drawMicrophoneSlash(painter, badgeCentre);
  else
    drawWaveform(painter, badgeCentre);

  QFont font = this->font();
  font.setPixelSize(fontPixels);
  painter.setFont(font);
  // The label starts at 14 + 34 + 12 = 60. The circle, centred at 31, reaches 56.5 at full level
  // and so stays clear of it.
  const int labelLeft = padding + badgeSize + spacing;
  const QRect labelRect(labelLeft, 0, width - padding - labelLeft, height);
  // The head is cut off, so that the latest words of a long transcript stay in sight.
  const QString shown = QFontMetrics(font).elidedText(label(), Qt::ElideLeft, labelRect.width());
  painter.setPen(labelIsSecondary() ? QColor(255, 255, 255, 140) : QColor(255, 255, 255));
  painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
}

}  // namespace launcher
