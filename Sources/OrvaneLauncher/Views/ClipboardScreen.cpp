/*
 * Puts the clip list, a divider and the preview in one row and floats the action menu above them.
 * Each refresh pulls the selection and the menu's state from the model into these child widgets.
 */
#include "Sources/OrvaneLauncher/Views/ClipboardScreen.h"

#include <chrono>

#include <QHBoxLayout>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/ClipActionMenu.h"
#include "Sources/OrvaneLauncher/Views/ClipList.h"
#include "Sources/OrvaneLauncher/Views/ClipPreview.h"
#include "Sources/OrvaneLauncher/Views/Divider.h"

namespace launcher {

ClipboardScreen::ClipboardScreen(LauncherModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  list_ = new ClipList(model_, this);
  list_->setFixedWidth(listWidth);
  preview_ = new ClipPreview(this);
  layout->addWidget(list_);
  layout->addWidget(new Divider(Qt::Vertical, this));
  layout->addWidget(preview_, 1);
  actions_ = new ClipActionMenu(this);
  // Not in the layout, so it can overlap the preview; placeActions has to position it.
  actions_->hide();
  refresh();
}

void ClipboardScreen::refresh() {
  list_->refresh();
  preview_->setClip(model_.selectedClip(), std::chrono::system_clock::now());
  if (model_.showingActions()) {
    actions_->setActions(model_.clipActions(), model_.actionIndex());
    // The position depends on the menu's own size, so it is worked out after the actions are set.
    placeActions();
    actions_->raise();
  }
  actions_->setVisible(model_.showingActions());
}

void ClipboardScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeActions();
}

void ClipboardScreen::placeActions() {
  // With a width of 700 and a menu 200 wide, x is 700 - 10 - 200 = 490.
  actions_->move(width() - menuMargin - actions_->width(),
                 height() - menuMargin - actions_->height());
}

}  // namespace launcher
