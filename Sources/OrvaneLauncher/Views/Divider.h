#pragma once

#include <QWidget>

namespace launcher {

// A hairline between two parts of the panel, light at 0.4 of a divider's usual strength.
class Divider final : public QWidget {
  Q_OBJECT

 public:
  explicit Divider(Qt::Orientation orientation, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace launcher
