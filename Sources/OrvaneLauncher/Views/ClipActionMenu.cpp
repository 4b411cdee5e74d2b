/*
 * Draws a floating menu of action titles with their shortcuts, one row highlighted. setActions()
 * fits the label pairs to the list, places them and fixes the menu's size; painting then adds the
 * background and highlight beneath the labels. Both take row positions from rowRect(), so text and
 * highlight stay aligned.
 */
#include "Sources/OrvaneLauncher/Views/ClipActionMenu.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {

ClipActionMenu::ClipActionMenu(QWidget* parent) : QWidget(parent) {
  // The menu is display only: mouse events pass to the widgets beneath it.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(12);
  shadow->setOffset(0, 0);
  shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.33f));
  setGraphicsEffect(shadow);
}

QRect ClipActionMenu::rowRect(int index) const {
  return {inset, inset + index * (rowHeight + spacing), menuWidth - 2 * inset, rowHeight};
}

void ClipActionMenu::setActions(const std::vector<ClipAction>& actions, int highlighted) {
  // Label pairs are reused between calls and only the difference is created or deleted, so fonts
  // and colours are set once, at creation.
  while (rows_.size() < actions.size()) {
    Shown row{new QLabel(this), new QLabel(this)};
    row.title->setFont(systemFont(13));
    setTextColour(*row.title, primaryText());
    row.shortcut->setFont(systemFont(12));
    row.shortcut->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextColour(*row.shortcut, secondaryText());
    rows_.push_back(row);
  }
  while (rows_.size() > actions.size()) {
    delete rows_.back().title;
    delete rows_.back().shortcut;
    rows_.pop_back();
  }
  for (std::size_t index = 0; index < actions.size(); ++index) {
    // Title and shortcut share one rectangle, 10 pixels in from each side of the row; the
    // shortcut's right alignment keeps them apart.
    const QRect row = rowRect(static_cast<int>(index)).adjusted(10, 0, -10, 0);
    rows_[index].title->setText(QString::fromStdString(actions[index].title));
    rows_[index].title->setGeometry(row);
    rows_[index].shortcut->setText(QString::fromStdString(actions[index].shortcut));
    rows_[index].shortcut->setGeometry(row);
    rows_[index].shortcut->setVisible(!actions[index].shortcut.empty());
  }
  highlighted_ = highlighted;
  const int count = static_cast<int>(actions.size());
  // Gaps lie only between rows: three rows have two gaps, and an empty list has none rather than
  // minus one.
  setFixedSize(menuWidth, 2 * inset + count * rowHeight + std::max(count - 1, 0) * spacing);
  update();
}

void ClipActionMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // A thick, nearly opaque material over the list and preview.
  painter.setBrush(QColor(44, 44, 52, 246));
  painter.drawRoundedRect(QRectF(rect()), 12, 12);
  // An index outside the rows, such as -1, draws no highlight.
  if (highlighted_ >= 0 && highlighted_ < static_cast<int>(rows_.size())) {
    painter.setBrush(QColor::fromRgbF(1, 1, 1, 0.12f));
    painter.drawRoundedRect(QRectF(rowRect(highlighted_)), 7, 7);
  }
}

}  // namespace launcher
