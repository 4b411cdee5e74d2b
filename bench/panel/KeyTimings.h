#pragma once

// Timings of one panel benchmark and the verdict lines every panel benchmark ends with. Main
// thread only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace panelbench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class KeyTimings {
 public:
  void add(double milliseconds) { values_.push_back(milliseconds); }
  void add(const KeyTimings& other) {
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
  }

  double percentile(double share) const {
    std::vector<double> sorted = values_;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * sorted.size()))];
  }
  double slowest() const { return *std::max_element(values_.begin(), values_.end()); }
  std::size_t count() const { return values_.size(); }

 private:
  std::vector<double> values_;
};

// "<label>: 12.30 ms goal 16 ms: met"; true when met.
inline bool printFigure(const char* label, double milliseconds, double goal) {
  const bool met = milliseconds < goal;
  std::printf("%s: %.2f ms goal %.0f ms: %s\n", label, milliseconds, goal, met ? "met" : "missed");
  return met;
}

// The last line: the worst figure against its goal, "missed" when any goal was.
inline void printResult(double milliseconds, double goal, bool allMet) {
  std::printf("result: %.2f ms goal %.0f ms: %s\n", milliseconds, goal,
              allMet && milliseconds < goal ? "met" : "missed");
  std::fflush(stdout);
}

}  // namespace panelbench
