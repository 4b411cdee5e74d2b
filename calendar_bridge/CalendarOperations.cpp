#include "calendar_bridge/CalendarOperations.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/CalendarPicker.h"
#include "calendar_bridge/InputValue.h"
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

// The earliest occurrences offered, at most kMostEvents of them, those of the same start in the
// order offered, and how many were offered in all. A big calendar has thousands of occurrences
// in a window; keeping only those that are answered spares their memory.
class EarliestOccurrences {
 public:
  void offer(EventOccurrence&& occurrence, const Collection& calendar) {
    ++total_;
    if (kept_.size() == kMostEvents && !(occurrence.start < kept_.back().occurrence.start)) {
      return;
    }
    const auto after = std::upper_bound(kept_.begin(), kept_.end(), occurrence.start,
                                        [](Instant start, const CalendarOccurrence& kept) {
                                          return start < kept.occurrence.start;
                                        });
    kept_.insert(after, {std::move(occurrence), &calendar});
    if (kept_.size() > kMostEvents) {
      kept_.pop_back();
    }
  }

  const std::vector<CalendarOccurrence>& kept() const { return kept_; }
  size_t total() const { return total_; }

 private:
  std::vector<CalendarOccurrence> kept_;  // by start
  size_t total_ = 0;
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
  const Instant to = toValue != nullptr ? dateField(toValue, "to").instant : from + seconds{604800};
  if (to <= from) {
    throw AppleAppsFailure{"to must be after from."};
  }
  if (to - from > seconds{kLongestWindowDays * 86400}) {
    throw AppleAppsFailure{"Ask for " + std::to_string(kLongestWindowDays) +
                           " days or fewer at a time."};
  }

  EarliestOccurrences matched;
  std::vector<EventOccurrence> found;
  for (const Collection& calendar : store.calendars(EntityType::event)) {
    try {
      EventStore::forEachItem(
          calendar,
          [&](std::string_view text) {
            found.clear();
            appendOccurrences(text, from, to, found);
            for (EventOccurrence& occurrence : found) {
              matched.offer(std::move(occurrence), calendar);
            }
          },
          [from, to](std::string_view text) { return mayHaveOccurrencesIn(text, from, to); });
    } catch (const TooManyOccurrences& tooMany) {
      // A total that left some out would read as the truth; a shorter window can be listed.
      throw AppleAppsFailure{"\"" + tooMany.title + "\" in " + calendar.title +
                             " repeats more than " + std::to_string(kMostOccurrences) +
                             " times in that time. Ask for fewer days at a time."};
    }
  }
  nlohmann::json events = nlohmann::json::array();
  for (const CalendarOccurrence& kept : matched.kept()) {
    events.push_back(eventObject(kept.occurrence, kept.calendar->title));
  }
  return {
      {"timeZone", currentTimeZoneName()},
      {"total", matched.total()},
      {"events", std::move(events)},
  };
}

nlohmann::json calendarAdd(const nlohmann::json& input, EventStore& store) {
  requestCalendarAccess(store);
  const auto title = storableField(inputValue(input, "title"));
  if (!title) {
    throw AppleAppsFailure{"title is required."};
  }
  const ParsedDate start = dateField(inputValue(input, "start"), "start");
  const auto* allDayValue = inputValue(input, "allDay");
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
    if (event.end < event.start) {
      throw AppleAppsFailure{"end must be after start."};
    }
  } else {
    event.end = allDay ? event.start : event.start + seconds{3600};
  }
  event.location = storableField(inputValue(input, "location"));
  event.notes = storableField(inputValue(input, "notes"));

  const Collection calendar =
      pickCalendar(store.calendars(EntityType::event), textField(inputValue(input, "calendar")),
                   store.defaultCalendar(EntityType::event), "calendar");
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

}  // namespace calendar_bridge
