#pragma once

#include <vector>

#include <QListView>

#include "Sources/LauncherCore/ClipboardItem.h"

class QLabel;

namespace launcher {

class ClipListEntries;
class LauncherModel;

// The clipboard screen's list: the model's items in its order, headed "Pinned", "Today",
// "Yesterday" or "Earlier" wherever the heading changes between neighbours, or "Nothing copied
// yet" / "No matches" when there is none. Rows are painted only as they scroll into view, so an
// image's thumbnail is asked for when its row first shows; the row is drawn again once it is
// made. A click selects an item by its position;
// a double click pastes it. When the selection moves, the list scrolls just enough to show it.
class ClipList final : public QListView {
  Q_OBJECT

 public:
  explicit ClipList(LauncherModel& model, QWidget* parent = nullptr);
  ~ClipList() override;

  // Redraws from the model.
  void refresh();

  // What is listed, in order, for the tests that read the widget tree: a heading's text, or a
  // row's title with its position in the model's items.
  struct Shown {
    bool heading = false;
    QString text;
    int position = -1;
    bool selected = false;
  };
  std::vector<Shown> shown() const;
  // Where the row of the item at `position` is, in the list's viewport.
  QRect rowRect(int position) const;
  // "Nothing copied yet" or "No matches"; shown only while there is no item.
  QLabel* emptyText() const { return emptyText_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  LauncherModel& model_;
  ClipListEntries* entries_;
  QLabel* emptyText_;
  int lastSelection_;
};

}  // namespace launcher
