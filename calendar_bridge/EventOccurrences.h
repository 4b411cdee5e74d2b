#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

// One occurrence of an event as the calendar shows it.
struct EventOccurrence {
  std::string title;  // empty when the event has none; valid UTF-8
  Instant start;
  // For a timed event its end; for an all-day event the midnight that starts its last day, so
  // that a one-day event ends where it starts.
  Instant end;
  bool allDay = false;
  std::optional<std::string> location;  // absent when the event has none or an empty one
};

// Appends every occurrence, of the events in one iCalendar text, that overlaps the window
// [from, to): repeating events are expanded with their rules, extra dates, excluded dates and
// rescheduled occurrences, each in its own time zone; floating and all-day values are local.
// Occurrences of one text are appended earliest first. Text that does not parse adds nothing.
// Throws TooManyOccurrences (RecurrenceRule.h) for an event that repeats too often to list.
void appendOccurrences(std::string_view icalendarText, Instant from, Instant to,
                       std::vector<EventOccurrence>& occurrences);

}  // namespace calendar_bridge
