#pragma once

#include <vector>

#include "calendar_bridge/RecurrenceRule.h"

namespace calendar_bridge {

// Any recurrence rule expanded through libical's iterator, with bounds that the iterator lacks.
// libical walks a rule in its finest unit (a second for FREQ=SECONDLY) and returns only when a
// step matches, so a rule that never matches, such as every second of a 30 February, walks to
// the year 2582 in one call. Here no walk goes past the window's end, and rules of hours or
// shorter are walked in chunks and given up, as having no occurrence in the window, after a few
// chunks in a row find none there. Same contract as appendRuleStarts, whose fallback this is.
// Not thread-safe (libical).
void appendLibicalRuleStarts(const icalrecurrencetype& rule, const ZonedTime& dtstart,
                             Instant notBefore, Instant before, std::vector<RuleStart>& starts);

}  // namespace calendar_bridge
