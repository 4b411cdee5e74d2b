#pragma once

#include <chrono>

namespace launcher {

// A point in time as seconds since 1970-01-01 00:00 UTC in floating point, the unit the
// clipboard store keeps. system_clock::now() converts to it implicitly.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

inline double secondsSince1970(Date date) {
  return date.time_since_epoch().count();
}

inline Date dateFromSecondsSince1970(double seconds) {
  return Date(std::chrono::duration<double>(seconds));
}

}  // namespace launcher
