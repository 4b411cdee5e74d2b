#include "Sources/OrvaneLauncher/Views/Footer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Keycap.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {

namespace {

QLabel* footerLabel(const QString& text, bool secondary, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(systemFont(12));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, secondary ? secondaryText() : primaryText());
  label->setPalette(palette);
  return label;
}

}  // namespace

FooterStatus FooterStatus::of(const std::optional<std::string>& notice, Screen screen,
                              bool clipboardReady, bool clipboardEnabled, bool canPaste) {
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
  if (hintsScreen_ != model_.screen()) {
    showHints(model_.screen());
  }
}

void Footer::showHints(Screen screen) {
  hintsScreen_ = screen;
  auto* layout = static_cast<QHBoxLayout*>(hints_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  // The hints of the ask and clipboard screens come with those screens.
  if (screen == Screen::search) {
    layout->addWidget(footerLabel(QStringLiteral("Open"), false, hints_));
    layout->addWidget(new Keycap(QStringLiteral("\u21B5"), hints_));
  }
}

void Footer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.03f));
}

}  // namespace launcher
