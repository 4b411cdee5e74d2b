#pragma once

#include <QRect>
#include <QWidget>

#include "Sources/OrvaneLauncher/Model/Row.h"

namespace launcher {

// One row of the result list, 42 high: the icon (the row's own icon, else the mark in its tint,
// else its symbol on its tile, with a red dot when urgent), the title, the subtitle dimmed after
// it, and the kind at the right end. A selected row sits on a light rounded fill; an unselected
// one is fully transparent.
//
// The row is one widget that draws all of it in one paint: a row of child widgets cost a paint
// event each and a layout pass on every new text, on every key. Main thread only.
class RowView final : public QWidget {
  Q_OBJECT

 public:
  // Where each part of a row sits, in the row's coordinates.
  struct Parts {
    QRect icon;      // the 24 x 24 icon; the urgent dot overhangs its top-right corner
    QRect title;     // as wide as its text, or what is left beside the kind
    QRect subtitle;  // what is left between the title and the kind; empty without a subtitle
    QRect kind;      // as wide as its text, at the right end
  };

  explicit RowView(QWidget* parent = nullptr);

  void setRow(const Row& row, bool selected);
  const Row& row() const { return row_; }
  bool selected() const { return selected_; }

  // The texts as shown and where they sit (for the tests that read the widget tree).
  QString titleText() const { return title_; }
  QString subtitleText() const { return subtitle_; }
  QString kindText() const { return kind_; }
  Parts parts() const;

 signals:
  // A click anywhere in the row's rectangle.
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void paintIcon(QPainter& painter, const QRect& box) const;

  Row row_;
  bool selected_ = false;
  bool pressed_ = false;
  QString title_;
  QString subtitle_;
  QString kind_;
};

// The pixel size of a row's icon as drawn in `widget` (24 points).
int rowIconPixels(const QWidget& widget);

}  // namespace launcher
