/*
 * Shows one status at the left and the current screen's key hints at the right. FooterStatus::of
 * picks the status from plain values, and refresh copies it into the label and the button. The
 * hint widgets are rebuilt only when the screen or the speaking state differs from what showHints
 * last recorded. The constructor leaves the label and the hints empty, so refresh has to run
 * before the footer shows anything useful.
 */
#include "Sources/OrvaneLauncher/Views/Footer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Keycap.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/Symbols.h"

namespace launcher {

namespace {

QLabel* footerLabel(const QString& text, bool secondary, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(systemFont(12));
  setTextColour(*label, secondary ? secondaryText() : primaryText());
  return label;
}

// The speaker symbol before "Speaking", 12 high, dimmed.
QLabel* speakerSymbol(QWidget* parent) {
  auto* label = new QLabel(parent);
  const qreal scale = parent->devicePixelRatioF();
  // At a scale of 2 this holds 24 x 24 device pixels but still measures 12 x 12 when painted or
  // laid out.
  QPixmap pixmap(QSize(12, 12) * scale);
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  paintSymbol(painter, QRectF(0, 0, 12, 12), QStringLiteral("speaker.wave.2.fill"),
              secondaryText());
  // Ends painting before the label takes the pixmap; the painter would otherwise stay active on it
  // until the function returns.
  painter.end();
  label->setPixmap(pixmap);
  return label;
}

}  // namespace

FooterStatus FooterStatus::of(const std::optional<std::string>& notice, Screen screen,
                              bool clipboardReady, bool clipboardEnabled, bool canPaste) {
  // The order of the checks is the priority. With the history paused and no right to paste, only
  // the paused message shows, and the button has to wait.
  if (notice) {
    return {notice, false};
  }
  if (screen == Screen::clipboard && !clipboardReady) {
    return {"Clipboard history is off: its key couldn't be opened", false};
  }
  if (!clipboardEnabled) {
    return {"Clipboard history is paused", false};
  }
  if (screen == Screen::clipboard && !canPaste) {
    return {std::nullopt, true};
  }
  return {};
}

Footer::Footer(LauncherModel& model, std::function<bool()> clipboardEnabled, QWidget* parent)
    : QWidget(parent), model_(model), clipboardEnabled_(std::move(clipboardEnabled)) {
  setFixedHeight(42);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 0, 16, 0);
  layout->setSpacing(12);

  status_ = footerLabel({}, true, this);
  allowPasting_ = new QPushButton(QStringLiteral("Allow pasting into apps"), this);
  allowPasting_->setFlat(true);
  // Keeps a click from moving the keyboard focus to the button.
  allowPasting_->setFocusPolicy(Qt::NoFocus);
  allowPasting_->setFont(systemFont(12));
  allowPasting_->setCursor(Qt::PointingHandCursor);
  allowPasting_->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; color: %1; }").arg(accent().name()));
  connect(allowPasting_, &QPushButton::clicked, this, [this] { model_.allowPasting(); });
  hints_ = new QWidget(this);
  auto* hintsLayout = new QHBoxLayout(hints_);
  hintsLayout->setContentsMargins(0, 0, 0, 0);
  hintsLayout->setSpacing(12);

  layout->addWidget(status_);
  layout->addWidget(allowPasting_);
  layout->addStretch(1);
  layout->addWidget(hints_);
}

void Footer::refresh() {
  const FooterStatus status = FooterStatus::of(
      model_.notice(), model_.screen(), model_.clipboardReady(), clipboardEnabled_(),
      // Asked only where the answer shows.
      model_.screen() != Screen::clipboard || model_.canPaste());
  status_->setText(QString::fromStdString(status.text.value_or("")));
  status_->setVisible(status.text.has_value());
  allowPasting_->setVisible(status.allowPastingButton);
  // hintsScreen_ starts empty and so differs from any screen, which makes the first refresh build
  // the hints.
  if (hintsScreen_ != model_.screen() || hintsSpeaking_ != model_.speaking()) {
    showHints(model_.screen(), model_.speaking());
  }
}

void Footer::showHints(Screen screen, bool speaking) {
  hintsScreen_ = screen;
  hintsSpeaking_ = speaking;
  auto* layout = static_cast<QHBoxLayout*>(hints_->layout());
  // takeAt only detaches an item, so the widget and the item are both deleted here. A spacer's
  // widget() is null, and deleting null does nothing.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  auto hint = [this, layout](const QString& label, bool secondary, const QString& key) {
    layout->addWidget(footerLabel(label, secondary, hints_));
    layout->addWidget(new Keycap(key, hints_));
  };
  switch (screen) {
    case Screen::search:
      hint(QStringLiteral("Open"), false, QStringLiteral("\u21B5"));
      break;
    case Screen::clipboard:
      hint(QStringLiteral("Paste"), false, QStringLiteral("\u21B5"));
      hint(QStringLiteral("Actions"), true, QStringLiteral("Ctrl+K"));
      break;
    case Screen::ask:
      if (speaking) {
        layout->addWidget(speakerSymbol(hints_));
        // A spacer of 4 - 12 = -8, to bring the word closer to its symbol than the layout's
        // spacing would.
        layout->addSpacing(4 - layout->spacing());
        layout->addWidget(footerLabel(QStringLiteral("Speaking"), true, hints_));
        layout->addWidget(new Keycap(QStringLiteral("esc"), hints_));
        // Comes on top of the layout's spacing and sets the speaking group apart from the hints
        // after it.
        layout->addSpacing(8);
      }
      hint(QStringLiteral("Send"), false, QStringLiteral("\u21B5"));
      hint(QStringLiteral("Back"), true, QStringLiteral("esc"));
      break;
  }
}

void Footer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.03f));
}

}  // namespace launcher
