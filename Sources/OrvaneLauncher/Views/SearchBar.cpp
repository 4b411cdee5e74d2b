#include "Sources/OrvaneLauncher/Views/SearchBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Keycap.h"
#include "Sources/OrvaneLauncher/Views/OrvaneMark.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"

namespace launcher {

namespace {

QString prompt(const LauncherModel& model) {
  switch (model.screen()) {
    case Screen::search:
      break;
    case Screen::clipboard:
      return QStringLiteral("Search clipboard history");
    case Screen::ask:
      return QStringLiteral("Ask ") +
             QString::fromStdString(model.askBot() ? model.askBot()->name : "Orvane");
  }
  return QStringLiteral("Search or ask");
}

}  // namespace

SearchBar::SearchBar(LauncherModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedHeight(62);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 0, 18, 0);
  layout->setSpacing(12);

  mark_ = new OrvaneMark(26, accent(), this);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("searchField"));
  field_->setFrame(false);
  field_->setFont(systemFont(20));
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = field_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, primaryText());
  palette.setColor(QPalette::PlaceholderText, secondaryText());
  field_->setPalette(palette);
  layout->addWidget(mark_);
  layout->addWidget(field_, 1);
  askHint_ = new QWidget(this);
  auto* hint = new QHBoxLayout(askHint_);
  hint->setContentsMargins(0, 0, 0, 0);
  hint->setSpacing(12);
  auto* askOrvane = new QLabel(QStringLiteral("Ask Orvane"), askHint_);
  askOrvane->setFont(systemFont(12));
  setTextColour(*askOrvane, secondaryText());
  hint->addWidget(askOrvane);
  hint->addWidget(new Keycap(QStringLiteral("\u21E5"), askHint_));
  layout->addWidget(askHint_);

  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setQuery(text.toStdString()); });
}

void SearchBar::refresh() {
  const QString query = QString::fromStdString(model_.query());
  if (field_->text() != query) {
    field_->setText(query);
  }
  field_->setPlaceholderText(prompt(model_));
  askHint_->setVisible(model_.screen() == Screen::search);
  mark_->setColour(model_.screen() == Screen::ask && model_.askBot() ? color(model_.askBot()->color)
                                                                     : accent());
}

}  // namespace launcher
