#pragma once

#include <optional>
#include <vector>

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace launcher {

class LauncherModel;
class RowView;

// The search screen's list: each section's title over its rows, or "No results". A click on a
// row selects and runs it. When the selection moves, the list scrolls just enough to show it.
// Widgets are kept and reused from one key press to the next, and only those whose row changed
// repaint.
class ResultList final : public QScrollArea {
  Q_OBJECT

 public:
  explicit ResultList(LauncherModel& model, QWidget* parent = nullptr);

  // Redraws from the model.
  void refresh();

  // What is shown, in order (for the tests that read the widget tree).
  std::vector<QLabel*> shownHeaders() const;
  std::vector<RowView*> shownRows() const;
  bool showsNoResults() const;

 private:
  QLabel* header(std::size_t index);
  RowView* rowView(std::size_t index);
  // Lays out a header and that many rows for each section, and hides the widgets left over.
  void relayout(const std::vector<std::size_t>& shape);

  LauncherModel& model_;
  QWidget* content_;
  QVBoxLayout* layout_;
  QLabel* noResults_;
  std::vector<QLabel*> headers_;
  std::vector<RowView*> rows_;
  std::vector<int> rowIndices_;                    // the model's position of each row view in use
  std::optional<std::vector<std::size_t>> shape_;  // the rows of each section laid out
  std::size_t headersInUse_ = 0;
  std::size_t rowsInUse_ = 0;
  int lastSelection_ = 0;
};

}  // namespace launcher
