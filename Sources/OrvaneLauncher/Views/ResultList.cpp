#include "Sources/OrvaneLauncher/Views/ResultList.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/RowView.h"

namespace launcher {

ResultList::ResultList(LauncherModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  blendIntoPanel(*this);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);

  content_ = new QWidget;
  layout_ = new QVBoxLayout(content_);
  layout_->setContentsMargins(8, 0, 8, 8);
  layout_->setSpacing(2);

  noResults_ = new QLabel(QStringLiteral("No results"), content_);
  noResults_->setFont(systemFont(13));
  noResults_->setAlignment(Qt::AlignCenter);
  noResults_->setMinimumHeight(200);
  setTextColour(*noResults_, secondaryText());
  noResults_->hide();
  setWidget(content_);
  // The panel's own fill shows through the list; setWidget has just turned the content's on.
  content_->setAutoFillBackground(false);
}

QLabel* ResultList::header(std::size_t index) {
  if (index == headers_.size()) {
    auto* label = new QLabel(content_);
    label->setFont(systemFont(12, QFont::Medium));
    label->setContentsMargins(10, 10, 10, 4);
    setTextColour(*label, secondaryText());
    headers_.push_back(label);
  }
  return headers_[index];
}

RowView* ResultList::rowView(std::size_t index) {
  if (index == rows_.size()) {
    auto* view = new RowView(content_);
    rows_.push_back(view);
    rowIndices_.push_back(0);
    connect(view, &RowView::clicked, this, [this, index] {
      // The click runs the row exactly as Return does.
      model_.activateRow(rowIndices_[index]);
    });
  }
  return rows_[index];
}

void ResultList::refresh() {
  // Typing seldom changes how many rows each section shows: the layout is rebuilt only when it
  // does, and otherwise the widgets in place take their new rows, each repainting only if its
  // row changed. Rebuilding it on every key laid out and repainted the whole list.
  std::vector<std::size_t> shape;
  for (const RowSection& section : model_.sections()) {
    if (!section.rows.empty()) {
      shape.push_back(section.rows.size());
    }
  }
  if (shape != shape_) {
    relayout(shape);
  }
  std::size_t headerCount = 0;
  std::size_t rowCount = 0;
  int position = 0;
  RowView* selectedView = nullptr;
  for (const RowSection& section : model_.sections()) {
    if (section.rows.empty()) {
      continue;
    }
    headers_[headerCount++]->setText(QString::fromStdString(section.title));
    for (const Row& row : section.rows) {
      const int index = position++;
      RowView* view = rows_[rowCount];
      rowIndices_[rowCount++] = index;
      view->setRow(row, index == model_.selection());
      if (index == model_.selection()) {
        selectedView = view;
      }
    }
  }

  if (model_.selection() != lastSelection_ && selectedView != nullptr) {
    layout_->activate();
    ensureWidgetVisible(selectedView, 0, 0);
  }
  lastSelection_ = model_.selection();
}

void ResultList::relayout(const std::vector<std::size_t>& shape) {
  shape_ = shape;
  while (layout_->count() > 0) {
    delete layout_->takeAt(0);
  }
  std::size_t headerCount = 0;
  std::size_t rowCount = 0;
  for (std::size_t rows : shape) {
    layout_->addWidget(header(headerCount++));
    for (std::size_t row = 0; row < rows; ++row) {
      layout_->addWidget(rowView(rowCount++));
    }
  }
  if (rowCount == 0) {
    layout_->addWidget(noResults_);
  }
  noResults_->setVisible(rowCount == 0);
  layout_->addStretch(1);
  for (std::size_t index = 0; index < headers_.size(); ++index) {
    headers_[index]->setVisible(index < headerCount);
  }
  for (std::size_t index = 0; index < rows_.size(); ++index) {
    rows_[index]->setVisible(index < rowCount);
  }
  headersInUse_ = headerCount;
  rowsInUse_ = rowCount;
}

std::vector<QLabel*> ResultList::shownHeaders() const {
  return {headers_.begin(), headers_.begin() + static_cast<std::ptrdiff_t>(headersInUse_)};
}

std::vector<RowView*> ResultList::shownRows() const {
  return {rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(rowsInUse_)};
}

bool ResultList::showsNoResults() const {
  return rowsInUse_ == 0;
}

}  // namespace launcher
