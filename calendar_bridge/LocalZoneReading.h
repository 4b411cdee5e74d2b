#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar_bridge/BridgeTime.h"

// Wall times of the machine's own zone read with the C library, which has read the zone already,
// where libical would read them alike. libical reads a zone's times by first working out every
// change of its offset from the zone's rules, milliseconds of work for a listing that otherwise
// takes tens; but its rules, made from the same zone file, stray from the file in some years of
// some zones (a summer missed, a change a week off), and an answer must not change with the way
// it was read. So a year is read the quick way only where libical's rules around it are the plain
// yearly ones ("the last Sunday of March") and the C library changes the offset exactly when
// they do. Made while libical is in no other use; then safe to use from any thread.

// libical's component, whose header stays in the files that use libical.
struct icalcomponent_impl;

namespace calendar_bridge {

class LocalZoneReading {
 public:
  // From libical's description of the local zone (its VTIMEZONE component) and its name.
  LocalZoneReading(icalcomponent_impl* zone, std::string name);

  const std::string& zoneName() const { return name_; }

  // The instant libical reads the wall time as in the zone, where it is sure to be the C
  // library's reading of the local zone; nothing otherwise.
  std::optional<Instant> instantOf(const LocalTime& wall) const;

 private:
  // One STANDARD or DAYLIGHT part of the zone's description: from when its offset holds, and
  // the yearly rule it comes back by, if it is a plain one.
  struct Observance {
    long offsetFrom = 0;  // seconds east of UTC
    long offsetTo = 0;
    LocalTime start;  // in offsetFrom
    bool repeats = false;
    bool listed = false;      // has onsets listed one by one (RDATE)
    bool plain = false;       // repeats by one weekday of one month every year, and nothing else
    int month = 0;            // of a plain rule
    int position = 0;         // the weekday's in the month: 1 to 4, or -1 for the last
    unsigned weekday = 0;     // 0 for Sunday
    int firstYear = 0;        // of its first onset
    int lastYear = 0;         // of its last onset
    long long lastOnset = 0;  // seconds since 1970 of its last onset, or a bound on it
  };

  static std::chrono::sys_days onsetDay(const Observance& observance, int year);
  static long long onsetIn(const Observance& observance, int year);
  bool agreesAround(int year) const;

  std::string name_;
  std::vector<Observance> observances_;
  bool readable_ = true;  // false where the description holds what is not read here
  // Per year from 1970: 0 not yet looked at, 1 read the quick way, 2 left to libical. Threads
  // that look at a year at once find the same.
  mutable std::array<std::atomic<uint8_t>, 68> years_{};
};

}  // namespace calendar_bridge
