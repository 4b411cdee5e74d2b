/*
 * Runs the calendar listing and the adding of an event against the store. Listing settles the
 * window, expands each calendar's items into occurrences and offers them to one shared keeper,
 * which holds the earliest and counts the rest. Adding settles the start and end before anything
 * is handed to the store, then answers with the values it settled on, not those requested.
 */
#include "calendar_bridge/CalendarOperations.h"

#include <algorithm>
#include <chrono>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/EarliestKept.h"
#include "calendar_bridge/NewItemAdding.h"
#include "calendar_bridge/NewItems.h"
#include "calendar_bridge/RawEventText.h"
#include "calendar_bridge/RecurrenceRule.h"

namespace calendar_bridge {

namespace {

using std::chrono::seconds;

constexpr int kLongestWindowDays = 92;
constexpr size_t kMostEvents = 100;

struct CalendarOccurrence {
  EventOccurrence occurrence;
  const Collection* calendar;
};

// The occurrences answered, by start. A big calendar has thousands of occurrences in a window;
// keeping only those that are answered spares their memory.
using EarliestOccurrences = EarliestKept<Instant, CalendarOccurrence>;

Instant now() {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

CalendarListAnswer calendarList(const CalendarListRequest& request, EventStore& store) {
  const Instant from = request.from ? request.from->instant : now();
  // Without an end the window is seven days of elapsed time (604800 seconds) from its start,
  // whether that start was given or is the current time.
  const Instant to = request.to ? request.to->instant : from + seconds{604800};
  // An empty window is refused too: the same date given for both ends yields the same midnight
  // twice.
  if (to <= from) {
    throw AppleAppsFailure::notAfter("to", "from");
  }
  // Exactly 92 days, or 7948800 seconds, still passes.
  if (to - from > seconds{kLongestWindowDays * 86400}) {
    throw AppleAppsFailure::windowTooLong(kLongestWindowDays);
  }

  // One keeper serves all calendars, so the limit of 100 is for the whole answer and not per
  // calendar.
  EarliestOccurrences matched(kMostEvents);
  std::vector<EventOccurrence> found;
  for (const Collection& calendar : store.calendars(EntityType::event)) {
    try {
      EventStore::forEachItem(
          calendar,
          [&](std::string_view text) {
            // The buffer is reused between items and appendOccurrences only appends, so leftovers
            // would be offered and counted again.
            found.clear();
            appendOccurrences(text, from, to, found);
            for (EventOccurrence& occurrence : found) {
              const Instant start = occurrence.start;
              matched.offer(start, {std::move(occurrence), &calendar});
            }
          },
          [from, to](std::string_view text) { return mayHaveOccurrencesIn(text, from, to); });
    } catch (const TooManyOccurrences& tooMany) {
      // A total that left some out would read as the truth; a shorter window can be listed.
      throw AppleAppsFailure::repeatsTooOften(tooMany.title, calendar.title, kMostOccurrences);
    }
  }
  CalendarListAnswer answer{
      .timeZone = currentTimeZoneName(), .total = matched.total(), .events = {}};
  // The entries are already in order of start, so no sorting is needed here.
  for (auto& kept : matched.kept()) {
    answer.events.push_back({std::move(kept.value.occurrence), kept.value.calendar->title});
  }
  return answer;
}

CalendarAddAnswer calendarAdd(const CalendarAddRequest& request, EventStore& store) {
  NewEvent event;
  event.title = request.title;
  event.allDay = request.allDay;
  // An all-day event is kept as whole local days.
  event.start = request.allDay ? startOfLocalDay(request.start.instant) : request.start.instant;
  if (request.end) {
    // Both ends are cut to midnight before they are compared, so an all-day event from 14:00 to
    // 09:00 of the same day is accepted. Equal ends are allowed.
    event.end = request.allDay ? startOfLocalDay(request.end->instant) : request.end->instant;
    if (event.end < event.start) {
      throw AppleAppsFailure::notAfter("end", "start");
    }
  } else {
    // Without an end, a timed event lasts one hour and an all-day event ends on the day it starts.
    event.end = request.allDay ? event.start : event.start + seconds{3600};
  }
  event.location = request.location;
  event.notes = request.notes;

  const Collection calendar = addNewItem(store, request.calendar, event);
  return {
      .added = event.title,
      .calendar = calendar.title,
      .start = event.start,
      .end = event.end,
      .allDay = event.allDay,
      .timeZone = currentTimeZoneName(),
  };
}

}  // namespace calendar_bridge
