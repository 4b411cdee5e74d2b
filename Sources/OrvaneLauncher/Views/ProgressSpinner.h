#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace launcher {

// A small indeterminate spinner: twelve spokes fading around a circle. It turns only while shown.
class ProgressSpinner final : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressSpinner(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QBasicTimer timer_;
  int step_ = 0;
};

}  // namespace launcher
