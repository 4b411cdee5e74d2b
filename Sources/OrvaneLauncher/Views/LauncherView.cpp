#include "Sources/OrvaneLauncher/Views/LauncherView.h"

#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Footer.h"
#include "Sources/OrvaneLauncher/Views/OfferedRows.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/ResultList.h"
#include "Sources/OrvaneLauncher/Views/SearchBar.h"

namespace launcher {

namespace {

class Divider final : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(1, 1, 1, 0.25f * 0.4f));
  }
};

}  // namespace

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
  // The ask and clipboard screens come later; until then their place stays empty.
  otherScreen_ = new QWidget(this);
  footer_ = new Footer(model_, std::move(clipboardEnabled), this);
  layout->addWidget(searchBar_);
  layout->addWidget(new Divider(this));
  layout->addWidget(resultList_, 1);
  layout->addWidget(otherScreen_, 1);
  layout->addWidget(footer_);

  connect(&model_, &LauncherModel::changed, this, &LauncherView::refresh);
  refresh();
}

void LauncherView::refresh() {
  if (model_.screen() == Screen::search) {
    // The model may select a row the panel does not offer (it counts every row); the selection
    // moves to the nearest offered one, whose change redraws the view.
    const std::vector<Row> rows = model_.rows();
    const int offered = nearestOfferedRow(rows, model_.selection());
    if (offered >= 0 && offered != model_.selection()) {
      model_.setSelection(offered);
      return;
    }
  }
  searchBar_->refresh();
  const bool search = model_.screen() == Screen::search;
  resultList_->setVisible(search);
  otherScreen_->setVisible(!search);
  if (search) {
    resultList_->refresh();
  }
  footer_->refresh();
  if (model_.focusToken() != focusToken_) {
    focusToken_ = model_.focusToken();
    focusField();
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
