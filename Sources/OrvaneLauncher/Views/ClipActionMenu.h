#pragma once

#include <vector>

#include <QWidget>

class QLabel;

namespace launcher {

struct ClipAction;

// The action menu of the selected clipboard item, 250 wide, floating over the screen's
// bottom-right corner: each action's title with its shortcut at the right, the highlighted one on
// a light rounded fill. It takes no clicks: the keyboard chooses through the model.
class ClipActionMenu final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int menuWidth = 250;
  static constexpr int inset = 6;
  static constexpr int rowHeight = 30;
  static constexpr int spacing = 2;

  explicit ClipActionMenu(QWidget* parent = nullptr);

  // Shows `actions` with the one at `highlighted` marked (none when out of range).
  void setActions(const std::vector<ClipAction>& actions, int highlighted);

  // The rows' labels, for the tests that read the widget tree.
  struct Shown {
    QLabel* title;
    QLabel* shortcut;  // hidden when the action has none
  };
  const std::vector<Shown>& shownRows() const { return rows_; }
  int highlighted() const { return highlighted_; }
  // Where row `index` is, in the menu.
  QRect rowRect(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Shown> rows_;
  int highlighted_ = -1;
};

}  // namespace launcher
