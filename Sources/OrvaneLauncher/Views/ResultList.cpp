#include "Sources/OrvaneLauncher/Views/ResultList.h"

#include <algorithm>

#include <QLabel>
#include <QScrollBar>

#include "Sources/OrvaneLauncher/Model/LauncherModel.h"
#include "Sources/OrvaneLauncher/Views/Palette.h"
#include "Sources/OrvaneLauncher/Views/RowView.h"

namespace launcher {

namespace {

// The list's margins around its content (none above) and the gap between two of its lines.
constexpr int sideMargin = 8;
constexpr int bottomMargin = 8;
constexpr int spacing = 2;

// The rows and headers made with the list, before any key: the longest list a typed query
// brings (nine results, a calculator and the ask row under three headers) and one row to spare.
// Made on the first key instead, they cost it a millisecond or more.
constexpr std::size_t rowsMadeAhead = 12;
constexpr std::size_t headersMadeAhead = 3;

// Lines not in use stay shown, just above the content where nothing of them shows, instead of
// being hidden: showing a hidden widget again costs a key a fifth of a millisecond for each line
// the sections gain. They keep their size: a header's margins do not survive its frame
// shrinking to nothing.
void park(QWidget& line) {
  line.move(0, -line.height());
}

}  // namespace

ResultList::ResultList(LauncherModel& model, QWidget* parent) : QScrollArea(parent), model_(model) {
  blendIntoPanel(*this);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The list places its lines itself and sizes its content to them: a layout would place them
  // a turn of the event loop later, so a key that changes the sections would paint twice.
  setWidgetResizable(false);

  content_ = new QWidget;
  noResults_ = new QLabel(QStringLiteral("No results"), content_);
  noResults_->setFont(systemFont(13));
  noResults_->setAlignment(Qt::AlignCenter);
  noResults_->setMinimumHeight(200);
  setTextColour(*noResults_, secondaryText());
  noResults_->hide();
  for (std::size_t index = 0; index < rowsMadeAhead; ++index) {
    rowView(index);
  }
  for (std::size_t index = 0; index < headersMadeAhead; ++index) {
    header(index);
  }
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
    park(*label);
    label->show();
    headers_.push_back(label);
  }
  return headers_[index];
}

RowView* ResultList::rowView(std::size_t index) {
  if (index == rows_.size()) {
    auto* view = new RowView(content_);
    park(*view);
    view->show();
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
  // Typing seldom changes how many rows each section shows: the lines are placed again only
  // when it does, and otherwise the widgets in place take their new rows, each repainting only
  // if its row changed.
  std::vector<std::size_t> shape;
  std::size_t headerCount = 0;
  std::size_t rowCount = 0;
  int position = 0;
  RowView* selectedView = nullptr;
  for (const RowSection& section : model_.sections()) {
    if (section.rows.empty()) {
      continue;
    }
    shape.push_back(section.rows.size());
    header(headerCount++)->setText(QString::fromStdString(section.title));
    for (const Row& row : section.rows) {
      const int index = position++;
      RowView* view = rowView(rowCount);
      rowIndices_[rowCount++] = index;
      view->setRow(row, index == model_.selection());
      if (index == model_.selection()) {
        selectedView = view;
      }
    }
  }
  if (shape != shape_) {
    place(shape);
  }

  if (model_.selection() != lastSelection_ && selectedView != nullptr) {
    ensureWidgetVisible(selectedView, 0, 0);
  }
  lastSelection_ = model_.selection();
}

void ResultList::place(const std::vector<std::size_t>& shape) {
  shape_ = shape;
  const int width = viewport()->width() - 2 * sideMargin;
  int top = 0;
  auto put = [&](QWidget* line, int height) {
    line->setGeometry(sideMargin, top, width, height);
    top += height + spacing;
  };
  std::size_t headerCount = 0;
  std::size_t rowCount = 0;
  for (std::size_t rows : shape) {
    QLabel* title = header(headerCount++);
    put(title, title->sizeHint().height());
    for (std::size_t row = 0; row < rows; ++row) {
      RowView* view = rowView(rowCount++);
      put(view, view->height());
    }
  }
  if (rowCount == 0) {
    put(noResults_, noResults_->sizeHint().height());
  }
  noResults_->setVisible(rowCount == 0);
  for (std::size_t index = headerCount; index < headers_.size(); ++index) {
    park(*headers_[index]);
  }
  for (std::size_t index = rowCount; index < rows_.size(); ++index) {
    park(*rows_[index]);
  }
  headersInUse_ = headerCount;
  rowsInUse_ = rowCount;
  // The content fills the list at least, and is as tall as its lines when they overflow it.
  content_->resize(viewport()->width(),
                   std::max(viewport()->height(), top - spacing + bottomMargin));
}

void ResultList::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  if (shape_) {
    place(*shape_);
  }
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
