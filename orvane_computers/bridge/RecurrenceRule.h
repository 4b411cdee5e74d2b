#pragma once

#include <vector>

#include "orvane_computers/bridge/ICalendarSupport.h"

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

// Appends the wall-clock starts (in dtstart's zone, or local) that the rule gives from dtstart,
// up to the first one at or after `before`. Starts before `notBefore` may be left out where the
// rule lets them be skipped cheaply; starts at or after it never are.
void appendRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart, Instant notBefore,
                      Instant before, std::vector<RuleStart>& starts,
                      RuleExpansion expansion = RuleExpansion::fastest);
