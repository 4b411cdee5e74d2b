#include "calendar_bridge/EventOccurrences.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar_bridge/ICalendarSupport.h"
#include "calendar_bridge/RawEventText.h"
#include "calendar_bridge/RecurrenceRule.h"

namespace calendar_bridge {

namespace {

using std::chrono::days;
using std::chrono::milliseconds;

// How long each occurrence lasts: an exact span for a timed event whose end is given, a nominal
// one (whole days keep their wall-clock length across daylight-saving changes) otherwise.
struct Length {
  bool nominal = false;
  icaldurationtype duration = icaldurationtype_null_duration();
  milliseconds exact{0};

  Instant endOf(const icaltimetype& wallStart, icaltimezone* zone, Instant start) const {
    if (!nominal) {
      return start + exact;
    }
    return instantOf(icaltime_add(wallStart, duration), zone);
  }

  // An upper bound of the span, for bounding the expansion.
  milliseconds longest() const {
    if (!nominal) {
      return exact;
    }
    return std::chrono::seconds{icaldurationtype_as_int(duration)} + days{1};
  }
};

// What an event's occurrences share: the master's fields, or a single event's.
struct EventShape {
  std::string title;
  std::optional<std::string> location;
  ZonedTime start;
  Length length;
  bool allDay = false;
};

std::optional<EventShape> shapeOf(icalcomponent* event, const EventShape* fallback) {
  EventShape shape;
  auto start = propertyTime(icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY));
  if (!start && fallback == nullptr) {
    return std::nullopt;
  }
  if (!start) {
    // A rescheduled occurrence without its own start keeps the one it replaces.
    start = propertyTime(icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY));
    if (!start) {
      return std::nullopt;
    }
  }
  shape.start = *start;
  shape.allDay = start->time.is_date != 0;
  shape.title = textProperty(event, ICAL_SUMMARY_PROPERTY)
                    .value_or(fallback != nullptr ? fallback->title : std::string());
  shape.location = textProperty(event, ICAL_LOCATION_PROPERTY);
  if (!shape.location && fallback != nullptr) {
    shape.location = fallback->location;
  }
  if (shape.location && shape.location->empty()) {
    shape.location.reset();
  }

  const auto end = propertyTime(icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY));
  icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY);
  if (end) {
    if (shape.allDay && end->time.is_date) {
      shape.length.nominal = true;
      const int dayCount = static_cast<int>((civilDay(end->time) - civilDay(start->time)).count());
      shape.length.duration.days = std::max(0, dayCount);
    } else {
      shape.length.exact = std::max(
          milliseconds{0}, instantOf(end->time, end->zone) - instantOf(start->time, start->zone));
    }
  } else if (duration != nullptr) {
    shape.length.nominal = true;
    shape.length.duration = icalproperty_get_duration(duration);
    if (shape.length.duration.is_neg) {
      shape.length.duration = icaldurationtype_null_duration();
    }
  } else if (fallback != nullptr) {
    shape.length = fallback->length;
  } else if (shape.allDay) {
    // An all-day event without an end lasts its one day.
    shape.length.nominal = true;
    shape.length.duration.days = 1;
  }
  return shape;
}

bool overlaps(Instant start, Instant end, Instant from, Instant to) {
  // An event without length counts when it starts inside the window.
  return start < to && (end > from || start >= from);
}

EventOccurrence occurrenceOf(const EventShape& shape, Instant start, Instant exclusiveEnd) {
  EventOccurrence occurrence;
  occurrence.title = shape.title;
  occurrence.location = shape.location;
  occurrence.allDay = shape.allDay;
  occurrence.start = start;
  occurrence.end = exclusiveEnd;
  if (shape.allDay) {
    // The calendar shows an all-day event as ending on its last day, not on the next one.
    occurrence.end = std::max(start, startOfLocalDay(exclusiveEnd - milliseconds{1}));
  }
  return occurrence;
}

// Excluded starts: instants, and whole local days for date values on a timed event.
struct Exclusions {
  std::set<Instant> instants;
  std::set<Instant> days;

  bool excludes(Instant start) const {
    return instants.count(start) != 0 || (!days.empty() && days.count(startOfLocalDay(start)));
  }
};

void appendEventOccurrences(icalcomponent* master, const std::vector<icalcomponent*>& overrides,
                            Instant from, Instant to, std::vector<EventOccurrence>& out) {
  const auto shape = shapeOf(master, nullptr);
  if (!shape) {
    return;
  }
  icaltimezone* zone = shape->start.zone;
  const bool isDate = shape->allDay;

  Exclusions excluded;
  std::vector<icalcomponent*> replacements;
  for (icalcomponent* replacement : overrides) {
    if (auto id = propertyTime(
            icalcomponent_get_first_property(replacement, ICAL_RECURRENCEID_PROPERTY))) {
      excluded.instants.insert(instantOf(id->time, id->zone));
      replacements.push_back(replacement);
    }
  }
  for (icalproperty* exdate = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY);
       exdate != nullptr; exdate = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
    if (auto time = propertyTime(exdate)) {
      const Instant instant = instantOf(time->time, time->zone);
      if (time->time.is_date && !isDate) {
        excluded.days.insert(instant);
      } else {
        excluded.instants.insert(instant);
      }
    }
  }

  // Starts are expanded a little beyond the window, so that occurrences that began before it
  // and still run are found; the exact test follows.
  const Instant notBefore = from - shape->length.longest() - days{2};
  std::vector<RuleStart> starts{{shape->start.time, instantOf(shape->start.time, zone)}};
  try {
    for (icalproperty* rrule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
         rrule != nullptr; rrule = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
      appendRuleStarts(icalproperty_get_rrule(rrule), shape->start, notBefore, to, starts);
      if (starts.size() > kMostStartsHeld) {
        throw TooManyOccurrences{};  // several rules, each within the bound
      }
    }
  } catch (TooManyOccurrences& tooMany) {
    tooMany.title = shape->title;
    throw;
  }
  for (icalproperty* rdate = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY);
       rdate != nullptr; rdate = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY)) {
    if (auto time = propertyTime(rdate)) {
      const Instant instant = instantOf(time->time, time->zone);
      starts.push_back({time->time.is_date == isDate && time->zone == zone
                            ? time->time
                            : wallTimeIn(instant, zone, isDate),
                        instant});
    }
  }

  std::vector<std::pair<Instant, EventOccurrence>> found;
  std::set<Instant> seen;
  for (const auto& [wallStart, start] : starts) {
    if (start < notBefore || start >= to || !seen.insert(start).second ||
        excluded.excludes(start)) {
      continue;
    }
    const Instant end = shape->length.endOf(wallStart, zone, start);
    if (overlaps(start, end, from, to)) {
      found.emplace_back(start, occurrenceOf(*shape, start, end));
    }
  }
  if (found.size() > kMostOccurrences) {
    throw TooManyOccurrences{shape->title};
  }
  for (icalcomponent* replacement : replacements) {
    if (icalcomponent_get_status(replacement) == ICAL_STATUS_CANCELLED) {
      continue;  // the occurrence was called off
    }
    const auto moved = shapeOf(replacement, &*shape);
    if (!moved) {
      continue;
    }
    const Instant start = instantOf(moved->start.time, moved->start.zone);
    const Instant end = moved->length.endOf(moved->start.time, moved->start.zone, start);
    if (overlaps(start, end, from, to)) {
      found.emplace_back(start, occurrenceOf(*moved, start, end));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [start, occurrence] : found) {
    out.push_back(std::move(occurrence));
  }
}

// Every property of an event that the listing reads; the parser is spared the others.
constexpr std::string_view kReadProperties[] = {
    "DTSTART", "DTEND",  "DURATION",      "SUMMARY", "LOCATION", "RRULE",
    "RDATE",   "EXDATE", "RECURRENCE-ID", "STATUS",  "UID",
};

std::string uidOf(icalcomponent* event) {
  const char* uid = icalcomponent_get_uid(event);
  return uid != nullptr ? uid : "";
}

}  // namespace

void appendOccurrences(std::string_view icalendarText, Instant from, Instant to,
                       std::vector<EventOccurrence>& occurrences) {
  const ComponentPtr root = parseICalendar(textForWindow(icalendarText, from, to, kReadProperties));
  std::vector<icalcomponent*> events;
  forEachComponent(root.get(), ICAL_VEVENT_COMPONENT,
                   [&](icalcomponent* event) { events.push_back(event); });

  // Rescheduled occurrences by the series they belong to, so that a text of many events is
  // read in one pass rather than once per series.
  std::vector<bool> rescheduled(events.size(), false);
  std::unordered_map<std::string, std::vector<size_t>> overridesByUid;
  for (size_t i = 0; i < events.size(); ++i) {
    if (icalcomponent_get_first_property(events[i], ICAL_RECURRENCEID_PROPERTY) != nullptr) {
      rescheduled[i] = true;
      overridesByUid[uidOf(events[i])].push_back(i);
    }
  }

  std::vector<EventOccurrence> found;
  std::vector<bool> used(events.size(), false);
  for (size_t i = 0; i < events.size(); ++i) {
    if (rescheduled[i]) {
      continue;
    }
    used[i] = true;
    std::vector<icalcomponent*> overrides;
    // The first series of a UID takes all of its rescheduled occurrences.
    if (const auto claimed = overridesByUid.find(uidOf(events[i]));
        claimed != overridesByUid.end()) {
      for (const size_t j : claimed->second) {
        overrides.push_back(events[j]);
        used[j] = true;
      }
      overridesByUid.erase(claimed);
    }
    appendEventOccurrences(events[i], overrides, from, to, found);
  }
  // Rescheduled occurrences whose series is not in this text stand alone.
  for (size_t i = 0; i < events.size(); ++i) {
    if (!used[i]) {
      appendEventOccurrences(events[i], {}, from, to, found);
    }
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const EventOccurrence& a, const EventOccurrence& b) { return a.start < b.start; });
  for (auto& occurrence : found) {
    occurrences.push_back(std::move(occurrence));
  }
}

}  // namespace calendar_bridge
