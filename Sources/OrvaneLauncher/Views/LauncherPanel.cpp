#include "Sources/OrvaneLauncher/Views/LauncherPanel.h"

#include <algorithm>
#include <cmath>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTextEdit>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/LauncherView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"
#include "Sources/OrvaneLauncher/X11/X11FocusEvents.h"
#include "Sources/OrvaneLauncher/X11/X11Windows.h"

namespace launcher {

LauncherPanel::LauncherPanel(LauncherModel& model, std::function<bool()> clipboardEnabled,
                             bool translucent)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      model_(model),
      translucent_(translucent) {
  setObjectName(QStringLiteral("LauncherPanel"));
  setWindowTitle(QStringLiteral("Orvane Launcher"));
  setFixedSize(panelWidth, panelHeight);
  if (translucent_) {
    setAttribute(Qt::WA_TranslucentBackground);
  }
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  view_ = new LauncherView(model, std::move(clipboardEnabled), this);
  view_->move(0, 0);
  qApp->installEventFilter(this);
  auto* focus = new X11FocusEvents(*this);
  connect(focus, &X11FocusEvents::gained, this, &LauncherPanel::gainedFocus);
  connect(focus, &X11FocusEvents::lost, this, &LauncherPanel::lostFocus);
}

QPoint LauncherPanel::placement(const QRect& visible, const QSize& size) {
  const double centreX = visible.x() + visible.width() * 0.5;
  const double centreY = visible.y() + visible.height() * (1.0 - 0.62);
  return {static_cast<int>(std::lround(centreX - size.width() * 0.5)),
          static_cast<int>(std::lround(centreY - size.height() * 0.5))};
}

QRegion LauncherPanel::outline(const QSize& size, qreal scale) {
  const int width = static_cast<int>(std::lround(size.width() * scale));
  const int height = static_cast<int>(std::lround(size.height() * scale));
  const double radius = cornerRadius * scale;
  const int cornerRows = static_cast<int>(std::ceil(radius));
  QRegion region(0, cornerRows, width, height - 2 * cornerRows);
  for (int row = 0; row < cornerRows; ++row) {
    // How far in from the side the row's first pixel with its centre inside the arc lies.
    const double above = radius - (row + 0.5);
    const double inset = radius - std::sqrt(std::max(0.0, radius * radius - above * above));
    const int first = static_cast<int>(std::ceil(inset - 0.5));
    region += QRect(first, row, width - 2 * first, 1);
    region += QRect(first, height - 1 - row, width - 2 * first, 1);
  }
  return region;
}

void LauncherPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  shapeWindow();
}

void LauncherPanel::shapeWindow() {
  // With a compositor the corners are drawn translucent and smooth; a shape would cut them.
  // Without one, the X server's window shape is all there is, and Qt's own mask would be set in
  // points, in steps of whole points at a 2x scale.
  if (!translucent_) {
    X11Windows::cutToShape(*this, outline(size(), devicePixelRatioF()));
  }
}

bool LauncherPanel::eventFilter(QObject* watched, QEvent* event) {
  // Keys reach the panel's widgets only while the X server gives the panel the keyboard, which
  // Qt's own idea of the active window may lag behind when the panel came up during the hot
  // key's grab.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (event->type() != QEvent::KeyPress || widget == nullptr || widget->window() != this ||
      forwarding_) {
    return false;
  }
  // A key event travels from the focus widget up to its window; it is the model's only once,
  // where it starts.
  QWidget* first = focusWidget() != nullptr ? focusWidget() : this;
  if (watched != first) {
    return false;
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  QLineEdit* field = view_->searchBar()->field();
  if (model_.handle({key->key(), key->modifiers(), field->hasSelectedText()})) {
    return true;
  }
  // Text selected with the mouse outside the field (an answer) is copied wherever the focus is.
  if (key->matches(QKeySequence::Copy) && !field->hasSelectedText()) {
    for (QTextEdit* text : findChildren<QTextEdit*>()) {
      if (text->isVisible() && text->textCursor().hasSelection()) {
        text->copy();
        return true;
      }
    }
  }
  // A click into an answer or a preview gave it the focus, but it is there only to select and
  // copy: every other key goes on to the search field, and the focus with it.
  if (first == field || key->matches(QKeySequence::Copy)) {
    return false;
  }
  field->setFocus(Qt::OtherFocusReason);
  QKeyEvent forwarded(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                      key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                      key->isAutoRepeat(), static_cast<quint16>(key->count()));
  forwarding_ = true;  // the model has had this key
  QCoreApplication::sendEvent(field, &forwarded);
  forwarding_ = false;
  return true;
}

void LauncherPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  if (!translucent_) {
    // The window's shape cuts the corners; softening their edge here would only blend them with
    // the window's light default background.
    painter.fillRect(rect(), QColor(30, 30, 36));
    return;
  }
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(rect(), Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setBrush(QColor(30, 30, 36, 225));
  painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

void LauncherPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A window being hidden is told that it lost the focus before it stops being visible.
  if (event->type() == QEvent::ActivationChange && isVisible() && !isHidden() &&
      !isActiveWindow()) {
    emit lostFocus();
  }
}

// The panel moves when dragged by its background.
void LauncherPanel::mousePressEvent(QMouseEvent* event) {
  dragging_ = event->button() == Qt::LeftButton;
  dragOffset_ = event->globalPosition().toPoint() - pos();
}

void LauncherPanel::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - dragOffset_);
  }
}

}  // namespace launcher
