/*
 * Lists calendar events in a time window and adds new ones, taking JSON input and returning JSON
 * results. Both operations request calendar access before reading their input, and refuse unusable
 * input by throwing AppleAppsFailure. Listing expands the text of stored items into occurrences,
 * gathers them across calendars, sorts them by start and converts the earliest to JSON. Adding
 * settles the event's times first, then picks a calendar and saves the event's text under a new
 * UID.
 */
#include "orvane_computers/bridge/CalendarOperations.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "orvane_computers/bridge/AppleAppsFailure.h"
#include "orvane_computers/bridge/BridgeTime.h"
#include "orvane_computers/bridge/CalendarPicker.h"
#include "orvane_computers/bridge/InputValue.h"
#include "orvane_computers/bridge/NewItems.h"
#include "orvane_computers/bridge/RawEventText.h"

namespace {

using std::chrono::seconds;

constexpr int kLongestWindowDays = 92;
constexpr size_t kMostEvents = 100;

struct CalendarOccurrence {
  EventOccurrence occurrence;
  // Still read after the loop over the calendars has ended, so the collection must live until the
  // JSON is built.
  const Collection* calendar;
};

Instant now() {
  return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

nlohmann::json eventObject(const EventOccurrence& occurrence, const std::string& calendarTitle) {
  nlohmann::json object = {
      {"title", occurrence.title},         {"start", formatDate(occurrence.start)},
      {"end", formatDate(occurrence.end)}, {"allDay", occurrence.allDay},
      {"calendar", calendarTitle},
  };
  if (occurrence.location && !occurrence.location->empty()) {
    object["location"] = *occurrence.location;
  }
  return object;
}

nlohmann::json calendarList(const nlohmann::json& input, EventStore& store) {
  requestCalendarAccess(store);
  const auto* fromValue = inputValue(input, "from");
  const Instant from = fromValue != nullptr ? dateField(fromValue, "from").instant : now();
  const auto* toValue = inputValue(input, "to");
  // Without "to" the window is seven days counted from "from", which need not be the current time.
  const Instant to = toValue != nullptr ? dateField(toValue, "to").instant : from + seconds{604800};
  if (to <= from) {
    throw AppleAppsFailure{"to must be after from."};
  }
  // Days count as 86400 seconds here: exactly 92 pass, but 92 local days that gain an hour from a
  // clock change do not.
  if (to - from > seconds{kLongestWindowDays * 86400}) {
    throw AppleAppsFailure{"Ask for " + std::to_string(kLongestWindowDays) +
                           " days or fewer at a time."};
  }

  std::vector<CalendarOccurrence> matched;
  std::vector<EventOccurrence> found;
  for (const Collection& calendar : store.calendars(EntityType::event)) {
    // The second callback is a cheap test on the raw text that may let through items with nothing
    // in the window; appendOccurrences then decides exactly.
    EventStore::forEachItem(
        calendar,
        [&](std::string_view text) {
          // appendOccurrences only appends, so without this the previous item's moved-from
          // occurrences would be added again.
          found.clear();
          appendOccurrences(text, from, to, found);
          for (EventOccurrence& occurrence : found) {
            matched.push_back({std::move(occurrence), &calendar});
          }
        },
        [from, to](std::string_view text) { return mayHaveOccurrencesIn(text, from, to); });
  }
  // Sorting comes before the cut to kMostEvents, so the earliest events are kept; equal starts
  // stay in calendar order.
  std::stable_sort(matched.begin(), matched.end(),
                   [](const CalendarOccurrence& a, const CalendarOccurrence& b) {
                     return a.occurrence.start < b.occurrence.start;
                   });
  nlohmann::json events = nlohmann::json::array();
  for (size_t i = 0; i < matched.size() && i < kMostEvents; ++i) {
    events.push_back(eventObject(matched[i].occurrence, matched[i].calendar->title));
  }
  // The total is taken before the cut: 250 matches give a total of 250 with 100 events, which
  // tells the caller that some are left out.
  return {
      {"timeZone", currentTimeZoneName()},
      {"total", matched.size()},
      {"events", std::move(events)},
  };
}

nlohmann::json calendarAdd(const nlohmann::json& input, EventStore& store) {
  requestCalendarAccess(store);
  const auto title = textField(inputValue(input, "title"));
  if (!title) {
    throw AppleAppsFailure{"title is required."};
  }
  const ParsedDate start = dateField(inputValue(input, "start"), "start");
  const auto* allDayValue = inputValue(input, "allDay");
  // A start without a time of day makes the event all-day even when allDay is false; a value that
  // isn't a boolean is ignored.
  const bool allDay =
      (allDayValue != nullptr && allDayValue->is_boolean() && allDayValue->get<bool>()) ||
      !start.hasTimeOfDay;

  NewEvent event;
  event.title = *title;
  event.allDay = allDay;
  // An all-day event is kept as whole local days.
  event.start = allDay ? startOfLocalDay(start.instant) : start.instant;
  if (const auto* endValue = inputValue(input, "end")) {
    const Instant end = dateField(endValue, "end").instant;
    event.end = allDay ? startOfLocalDay(end) : end;
    // Compared after rounding to days, so an all-day event may end on the day it starts.
    if (event.end < event.start) {
      throw AppleAppsFailure{"end must be after start."};
    }
  } else {
    // An all-day end names the last day itself, so one day has equal start and end; a timed event
    // from 14:30 ends at 15:30.
    event.end = allDay ? event.start : event.start + seconds{3600};
  }
  event.location = textField(inputValue(input, "location"));
  event.notes = textField(inputValue(input, "notes"));

  const Collection calendar =
      pickCalendar(store.calendars(EntityType::event), textField(inputValue(input, "calendar")),
                   store.defaultCalendar(EntityType::event), "calendar");
  // Only building and saving the text are wrapped, so failures from the input checks or the
  // calendar choice keep their own messages.
  try {
    event.uid = newUid();
    EventStore::saveNewItem(calendar, event.uid, newEventText(event), "calendar");
  } catch (const std::exception& error) {
    throw AppleAppsFailure{std::string("Calendar wouldn't save it: ") + error.what()};
  }
  return {
      {"added", event.title},
      {"calendar", calendar.title},
      {"start", formatDate(event.start)},
      {"end", formatDate(event.end)},
      {"allDay", allDay},
      {"timeZone", currentTimeZoneName()},
  };
}
