#include "Sources/OrvaneLauncher/Views/LauncherView.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/AskScreen.h"
#include "Sources/OrvaneLauncher/Views/ClipboardScreen.h"
#include "Sources/OrvaneLauncher/Views/Divider.h"
#include "Sources/OrvaneLauncher/Views/Footer.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/ResultList.h"
#include "Sources/OrvaneLauncher/Views/RowIcons.h"
#include "Sources/OrvaneLauncher/Views/RowView.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"

namespace launcher {

LauncherView::LauncherView(LauncherModel& model, std::function<bool()> clipboardEnabled,
                           QWidget* parent)
    : QWidget(parent), model_(model), focusToken_(model.focusToken()) {
  setFixedSize(760, 480);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, primaryText());
  palette.setColor(QPalette::Text, primaryText());
  palette.setColor(QPalette::ButtonText, primaryText());
  setPalette(palette);
  setFont(systemFont(13));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  searchBar_ = new SearchBar(model_, this);
  resultList_ = new ResultList(model_, this);
  footer_ = new Footer(model_, std::move(clipboardEnabled), this);
  layout->addWidget(searchBar_);
  layout->addWidget(new Divider(Qt::Horizontal, this));
  layout->addWidget(resultList_, 1);
  layout->addWidget(footer_);

  connect(&model_, &LauncherModel::changed, this, &LauncherView::refresh);
  refresh();
}

void LauncherView::refresh() {
  if (model_.apps().data() != iconsLoadedFor_) {
    // A new scan: its icons load in the background now, so that the rows that typing brings up
    // show theirs in the same paint instead of a moment later.
    iconsLoadedFor_ = model_.apps().data();
    std::vector<std::string> icons;
    for (const LaunchableApp& app : model_.apps()) {
      if (!app.icon.empty()) {
        icons.push_back(app.icon);
      }
    }
    RowIcons::shared().prefetch(icons, rowIconPixels(*this));
  }
  searchBar_->refresh();
  const Screen screen = model_.screen();
  resultList_->setVisible(screen == Screen::search);
  if (screen == Screen::search) {
    resultList_->refresh();
  }
  showScreen(screen);
  if (askScreen_ != nullptr) {
    askScreen_->refresh();
  }
  if (clipboardScreen_ != nullptr) {
    clipboardScreen_->refresh();
  }
  footer_->refresh();
  if (model_.focusToken() != focusToken_) {
    focusToken_ = model_.focusToken();
    focusField();
  }
}

// The ask and clipboard screens are made anew each time the panel switches to them, so that
// each starts from the model alone: at the top of its list, with nothing scrolled.
void LauncherView::showScreen(Screen screen) {
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  const int contentAt = layout->indexOf(resultList_) + 1;
  // A screen may be left from inside one of its own handlers, so it goes once that returns.
  auto retire = [layout](auto*& content) {
    layout->removeWidget(content);
    content->hide();
    content->deleteLater();
    content = nullptr;
  };
  if (screen != Screen::ask && askScreen_ != nullptr) {
    retire(askScreen_);
  }
  if (screen != Screen::clipboard && clipboardScreen_ != nullptr) {
    retire(clipboardScreen_);
  }
  if (screen == Screen::ask && askScreen_ == nullptr) {
    askScreen_ = new AskScreen(model_, this);
    layout->insertWidget(contentAt, askScreen_, 1);
    askScreen_->show();
  }
  if (screen == Screen::clipboard && clipboardScreen_ == nullptr) {
    clipboardScreen_ = new ClipboardScreen(model_, this);
    layout->insertWidget(contentAt, clipboardScreen_, 1);
    clipboardScreen_->show();
  }
}

void LauncherView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  focusField();
}

void LauncherView::focusField() {
  searchBar_->field()->setFocus(Qt::OtherFocusReason);
}

}  // namespace launcher
