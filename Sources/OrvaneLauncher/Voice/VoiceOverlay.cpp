/*
 * Drives one borderless pill window from the voice states: each state is written into the shared
 * model, which the pill repaints from, and the window is then placed and shown, or hidden. The
 * model outlives the window, so a rebuilt pill picks up the current content.
 */
#include "Sources/OrvaneLauncher/Voice/VoiceOverlay.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace launcher {

namespace {

std::unique_ptr<VoicePill> makePill(VoiceOverlayModel& model) {
  auto pill = std::make_unique<VoicePill>(model);
  // Out of the window manager's hands (no focus, no decoration, on every desktop), above the
  // other windows, and with an empty input shape so that clicks reach the windows below.
  pill->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                       Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                       Qt::WindowTransparentForInput);
  pill->setWindowTitle(QStringLiteral("Orvane voice"));
  return pill;
}

}  // namespace

VoiceOverlay::VoiceOverlay() : panel_(makePill(model_)) {}

VoiceOverlay::~VoiceOverlay() = default;

void VoiceOverlay::show(const VoiceState& state) {
  switch (state.kind) {
    case VoiceState::Kind::idle:
      // Hidden before the model is emptied, so that the cleared text is not seen.
      panel_->hide();
      model_.setText({});
      model_.setProblem(std::nullopt);
      return;
    case VoiceState::Kind::problem: {
      const QString problem = QString::fromStdString(state.text);
      model_.setProblem(problem);
      // The timer hides the pill only if its own sentence is still the problem. A listen or a
      // different problem begun within the 3 s stays up.
      QTimer::singleShot(problemShownMs, this, [this, problem] {
        if (model_.problem() == problem)
          show(VoiceState::idle());
      });
      break;
    }
    case VoiceState::Kind::listening:
      model_.setText(QString::fromStdString(state.text));
      model_.setProblem(std::nullopt);
      break;
  }
  if (panel_->isVisible())
    return;

  // There is no screen at the pointer when it lies outside them all.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (screen) {
    // On a 1920 by 1080 area at the origin the pill goes to x = (1920 - 460) / 2 = 730 and y =
    // 1080 - 36 - 64 = 980.
    const QRect visible = screen->availableGeometry();
    panel_->move(visible.x() + (visible.width() - VoicePill::width) / 2,
                 visible.y() + visible.height() - bottomGap - VoicePill::height);
  }
  panel_->show();
  panel_->raise();
}

void VoiceOverlay::rebuildPanel() {
  panel_->hide();
  panel_ = makePill(model_);
}

}  // namespace launcher
