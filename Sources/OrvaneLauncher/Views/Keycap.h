#pragma once

#include <QLabel>

namespace launcher {

// A key of the footer's hints: its label (11, medium) on a small rounded key, at least 20 x 20.
// The text takes the surrounding text colour.
class Keycap final : public QLabel {
  Q_OBJECT

 public:
  explicit Keycap(const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace launcher
