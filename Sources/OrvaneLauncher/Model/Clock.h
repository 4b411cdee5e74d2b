#pragma once

#include <functional>

#include "Sources/LauncherCore/Date.h"

namespace launcher {

// The time the model reads and the delays it waits for, so that tests drive both by hand.
// Main thread only.
class Clock {
 public:
  virtual ~Clock() = default;

  virtual Date now() = 0;
  // Runs `task` on the main thread once `seconds` have passed, never from inside the call.
  virtual void after(double seconds, std::function<void()> task) = 0;
};

// A date long before any the clock gives: when something that never happened last happened.
inline Date distantPast() {
  return dateFromSecondsSince1970(-63113904000.0);
}

// The system clock, with delays on Qt's timers of the calling thread's event loop.
class SystemClock final : public Clock {
 public:
  Date now() override;
  void after(double seconds, std::function<void()> task) override;
};

}  // namespace launcher
