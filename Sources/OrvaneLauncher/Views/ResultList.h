#pragma once

#include <optional>
#include <vector>

#include <QScrollArea>

class QLabel;

namespace launcher {

class LauncherModel;
class RowView;

// The search screen's list: each section's title over its rows, or "No results". A click on a
// row selects and runs it. When the selection moves, the list scrolls just enough to show it.
// Widgets are kept and reused from one key press to the next, and only those whose row changed
// repaint. Main thread only.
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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLabel* header(std::size_t index);
  RowView* rowView(std::size_t index);
  // Places a header and that many rows for each section (made and filled already), one under
  // the other, and sets the widgets left over aside.
  void place(const std::vector<std::size_t>& shape);

  LauncherModel& model_;
  QWidget* content_;
  QLabel* noResults_;
  std::vector<QLabel*> headers_;
  std::vector<RowView*> rows_;
  std::vector<int> rowIndices_;                    // the model's position of each row view in use
  std::optional<std::vector<std::size_t>> shape_;  // the rows of each section placed
  std::size_t headersInUse_ = 0;
  std::size_t rowsInUse_ = 0;
  int lastSelection_ = 0;
};

}  // namespace launcher
