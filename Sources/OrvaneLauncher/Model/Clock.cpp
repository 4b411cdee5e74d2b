#include "Sources/OrvaneLauncher/Model/Clock.h"

#include <chrono>
#include <cmath>

#include <QTimer>

namespace launcher {

Date SystemClock::now() {
  return std::chrono::system_clock::now();
}

void SystemClock::after(double seconds, std::function<void()> task) {
  QTimer::singleShot(static_cast<int>(std::ceil(seconds * 1000)), std::move(task));
}

}  // namespace launcher
