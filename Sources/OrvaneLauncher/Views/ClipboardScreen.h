#pragma once

#include <QWidget>

namespace launcher {

class ClipActionMenu;
class ClipList;
class ClipPreview;
class LauncherModel;

// The panel's content on the clipboard screen: the list of items on the left (300 wide), a
// divider, the selected item's preview on the right and, while the model shows it, the item's
// action menu over the bottom-right corner, 10 from both edges. Handles clicks only; keys reach
// the model through the panel.
class ClipboardScreen final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int listWidth = 300;
  static constexpr int menuMargin = 10;

  explicit ClipboardScreen(LauncherModel& model, QWidget* parent = nullptr);

  // Redraws from the model.
  void refresh();

  ClipList* list() const { return list_; }
  ClipPreview* preview() const { return preview_; }
  ClipActionMenu* actions() const { return actions_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeActions();

  LauncherModel& model_;
  ClipList* list_;
  ClipPreview* preview_;
  ClipActionMenu* actions_;
};

}  // namespace launcher
