#pragma once

#include <functional>

#include <QWidget>

class QScreen;

namespace launcher {

class LauncherModel;
class LauncherView;

// The floating window that hosts the launcher's view: 760 x 480 with corners of radius 22, no
// frame, above other windows. Translucent dark where a compositor can blend it, with smooth
// corners; opaque dark otherwise, cut to its outline pixel by pixel at the screen's scale. While it
// is the active window, every key pressed goes to the model before any widget sees it, and one the
// model consumes goes no further; the rest go to the search field, wherever a click put the focus,
// but for the copy key. It only draws and reports; the controller shows, places and hides it.
class LauncherPanel final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int panelWidth = 760;
  static constexpr int panelHeight = 480;
  static constexpr int cornerRadius = 22;

  LauncherPanel(LauncherModel& model, std::function<bool()> clipboardEnabled, bool translucent);

  LauncherView* view() const { return view_; }
  bool translucent() const { return translucent_; }

  // The top-left corner that centres a panel of `size` horizontally on `visible` (a screen's
  // area without docks and bars, y growing downwards) with its centre at 62 % of that area's
  // height measured from its bottom.
  static QPoint placement(const QRect& visible, const QSize& size);

  // The panel's outline in device pixels, for a panel of `size` points at `scale` device pixels
  // per point: the rounded rectangle's pixels, each counted in when its centre is inside.
  static QRegion outline(const QSize& size, qreal scale);

 signals:
  // Another window took the keyboard focus.
  void lostFocus();
  // The X server gave the panel the keyboard focus.
  void gainedFocus();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void shapeWindow();

  LauncherModel& model_;
  LauncherView* view_;
  bool translucent_;
  QPoint dragOffset_;
  bool dragging_ = false;
  bool forwarding_ = false;  // a key passed on to the search field
};

}  // namespace launcher
