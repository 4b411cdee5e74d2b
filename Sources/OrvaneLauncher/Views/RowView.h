#pragma once

#include <QLabel>
#include <QWidget>

#include "Sources/OrvaneLauncher/Model/Row.h"

namespace launcher {

class ElidedLabel;
class RowIcon;

// One row of the result list, 42 high: the icon (the row's own icon, else the mark in its tint,
// else its symbol on its tile, with a red dot when urgent), the title, the subtitle dimmed after
// it, and the kind at the right end. A selected row sits on a light rounded fill; an unselected
// one is fully transparent.
class RowView final : public QWidget {
  Q_OBJECT

 public:
  explicit RowView(QWidget* parent = nullptr);

  void setRow(const Row& row, bool selected);
  const Row& row() const { return row_; }
  bool selected() const { return selected_; }

  // The texts as shown (for the tests that read the widget tree).
  QString titleText() const;
  QString subtitleText() const;
  QString kindText() const;

 signals:
  // A click anywhere in the row's rectangle.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  Row row_;
  bool selected_ = false;
  bool pressed_ = false;
  RowIcon* icon_;
  ElidedLabel* title_;
  ElidedLabel* subtitle_;
  QLabel* kind_;
};

// The pixel size of a row's icon as drawn in `widget` (24 points).
int rowIconPixels(const QWidget& widget);

}  // namespace launcher
