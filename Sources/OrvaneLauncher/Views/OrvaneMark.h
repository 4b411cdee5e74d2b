#pragma once

#include <QColor>
#include <QWidget>

namespace launcher {

// The assistant's mark as a widget of exactly `size` x `size`.
class OrvaneMark final : public QWidget {
  Q_OBJECT

 public:
  OrvaneMark(int size, QColor colour, QWidget* parent = nullptr);

  const QColor& colour() const { return colour_; }
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor colour_;
};

}  // namespace launcher
