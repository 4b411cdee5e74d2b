#pragma once

// The longest time the main thread goes without coming back to its event loop, seen by a timer
// of zero interval (it fires whenever the loop is idle): what a key pressed at the worst moment
// would wait before it is even read. Main thread only.

#include <QTimer>

#include "bench/panel/KeyTimings.h"

namespace panelbench {

class StallWatch {
 public:
  StallWatch() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    });
  }

  void start() {
    last_ = Clock::now();
    longest_ = 0;
    timer_.start();
  }
  // The longest gap since start(), in milliseconds.
  double longest() const { return longest_; }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double longest_ = 0;
};

}  // namespace panelbench
