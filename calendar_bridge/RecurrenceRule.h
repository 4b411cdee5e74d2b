#pragma once

#include <string>
#include <vector>

#include "calendar_bridge/ICalendarSupport.h"

namespace calendar_bridge {

// Expansion of one recurrence rule (RRULE) of an event.

enum class RuleExpansion {
  fastest,      // simple daily, weekly and monthly rules are stepped through directly
  libicalOnly,  // every rule goes through libical's iterator
};

// One start of a series: its wall-clock time and the instant that is.
struct RuleStart {
  icaltimetype wall;
  Instant instant;
};

// An event with more occurrences in one window than a listing counts: a series of seconds has
// 604,800 in a week. Rather than answer a total that leaves some out, the listing says so.
struct TooManyOccurrences {
  std::string title;  // of the event, filled in by whoever knows it
};
constexpr size_t kMostOccurrences = 100000;
// The starts an expansion holds: those in the window and those in the two days before it that
// it also looks at (172,800 for a series of seconds). More means too many occurrences.
constexpr size_t kMostStartsHeld = 3 * kMostOccurrences;

inline bool isEmptyRulePart(const short* values) {
  return values[0] == ICAL_RECURRENCE_ARRAY_MAX;
}

// Appends the wall-clock starts (in dtstart's zone, or local) that the rule gives from dtstart,
// up to the first one at or after `before`. Starts before `notBefore` may be left out where the
// rule lets them be skipped cheaply; starts at or after it never are. Throws TooManyOccurrences
// when more than kMostStartsHeld starts fall at or after notBefore.
void appendRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart, Instant notBefore,
                      Instant before, std::vector<RuleStart>& starts,
                      RuleExpansion expansion = RuleExpansion::fastest);

}  // namespace calendar_bridge
