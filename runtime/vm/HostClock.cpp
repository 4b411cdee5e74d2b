#include "runtime/vm/HostClock.h"

#include <time.h>

#include <chrono>
#include <thread>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace runtime::vm {

namespace {

#if defined(__x86_64__)

struct Reading {
  double nanoseconds;
  uint64_t ticks;
};

double rawNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// One counter reading placed between two clock readings; of many tries, the one with the
// tightest bracket, so that a preemption between the readings does not count.
Reading bracketedReading() {
  Reading best{};
  double tightest = -1;
  for (int attempt = 0; attempt < 50; ++attempt) {
    double before = rawNanoseconds();
    uint64_t ticks = __rdtsc();
    double after = rawNanoseconds();
    if (tightest < 0 || after - before < tightest) {
      tightest = after - before;
      best = {(before + after) / 2, ticks};
    }
  }
  return best;
}

uint64_t measure() {
  // Brackets of well under a microsecond over 20 ms: the rate is off by a few parts per million.
  Reading start = bracketedReading();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Reading end = bracketedReading();
  double elapsed = end.nanoseconds - start.nanoseconds;
  if (elapsed <= 0 || end.ticks <= start.ticks)
    return 0;
  return static_cast<uint64_t>(static_cast<double>(end.ticks - start.ticks) / elapsed * 1e6 + 0.5);
}

#else

uint64_t measure() {
  return 0;
}

#endif

}  // namespace

uint64_t hostTscKilohertz() {
  static const uint64_t kilohertz = measure();
  return kilohertz;
}

}  // namespace runtime::vm
