#include "orvane_computers/bridge/EventOccurrences.h"

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "orvane_computers/bridge/ICalendarSupport.h"
#include "orvane_computers/bridge/RecurrenceRule.h"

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
  for (icalproperty* rrule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY);
       rrule != nullptr; rrule = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY)) {
    appendRuleStarts(icalproperty_get_rrule(rrule), shape->start, notBefore, to, starts);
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

std::string uidOf(icalcomponent* event) {
  const char* uid = icalcomponent_get_uid(event);
  return uid != nullptr ? uid : "";
}

// The value of a raw content line: the text after the colon that ends its name and parameters.
std::string_view lineValue(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      return line.substr(i + 1);
    }
  }
  return {};
}

// The first day (UTC calendar) of a raw date or date-time value such as 20261105T143000.
std::optional<std::chrono::sys_days> dayOfValue(std::string_view value) {
  if (value.size() < 8) {
    return std::nullopt;
  }
  int parts[3] = {0, 0, 0};
  const size_t widths[3] = {4, 2, 2};
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    for (size_t i = 0; i < widths[part]; ++i, ++at) {
      if (value[at] < '0' || value[at] > '9') {
        return std::nullopt;
      }
      parts[part] = parts[part] * 10 + (value[at] - '0');
    }
  }
  const std::chrono::year_month_day date{std::chrono::year{parts[0]},
                                         std::chrono::month{static_cast<unsigned>(parts[1])},
                                         std::chrono::day{static_cast<unsigned>(parts[2])}};
  if (!date.ok()) {
    return std::nullopt;
  }
  return std::chrono::sys_days{date};
}

// Names in iCalendar are ASCII and compared without case, whatever the process's locale; this is
// called for every line of every item, so it stays inline.
char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithName(std::string_view line, std::string_view name) {
  if (line.size() <= name.size()) {
    return false;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (upperAscii(line[i]) != name[i]) {
      return false;
    }
  }
  const char after = line[name.size()];
  return after == ':' || after == ';';
}

// The text without the VTIMEZONE blocks of zones known by name: those names win over the
// blocks anyway, and the blocks often make up half of what the parser would read.
std::string withoutKnownZones(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  size_t blockStart = std::string_view::npos;
  std::string_view blockTzid;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (blockStart == std::string_view::npos) {
      if (startsWithName(line, "BEGIN") && lineValue(line) == "VTIMEZONE") {
        blockStart = at;
        blockTzid = {};
      } else {
        kept.append(text.substr(at, end - at));
      }
    } else if (startsWithName(line, "TZID") && blockTzid.empty()) {
      blockTzid = lineValue(line);
      const size_t next = end;
      if (next < text.size() && (text[next] == ' ' || text[next] == '\t')) {
        blockTzid = {};  // folded: keep the block
      }
    } else if (startsWithName(line, "END") && lineValue(line) == "VTIMEZONE") {
      if (blockTzid.empty() || knownZoneNamed(blockTzid) == nullptr) {
        kept.append(text.substr(blockStart, end - blockStart));
      }
      blockStart = std::string_view::npos;
    }
    at = end;
  }
  if (blockStart != std::string_view::npos) {
    kept.append(text.substr(blockStart));
  }
  return kept;
}

// One VEVENT block of a raw text: its bytes and the UID that ties a series to its rescheduled
// occurrences.
struct EventBlock {
  size_t begin = 0;
  size_t end = 0;
  std::string uid;
};

// The UID value with escapes undone, as the parser would read it.
std::string uidKey(std::string_view value) {
  std::string key;
  key.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      ++i;
    }
    key.push_back(value[i]);
  }
  return key;
}

// The text without the events that surely have no occurrence in the window, so that a big
// calendar file costs a parse of only the events near the window. A series and its rescheduled
// occurrences stay or go together.
std::string withoutFarEvents(std::string_view text, Instant from, Instant to) {
  std::vector<EventBlock> blocks;
  std::unordered_map<std::string, int> eventsPerUid;
  int depth = 0;  // components open inside the current event
  std::string* uid = nullptr;
  bool inUid = false;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    const bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    if (inUid && folded) {
      uid->append(line.substr(1));
    } else {
      inUid = false;
    }
    if (!folded && startsWithName(line, "BEGIN")) {
      if (depth > 0) {
        ++depth;
      } else if (lineValue(line) == "VEVENT") {
        depth = 1;
        blocks.push_back({at, text.size(), {}});
        uid = &blocks.back().uid;
      }
    } else if (!folded && depth > 0 && startsWithName(line, "END")) {
      if (--depth == 0) {
        blocks.back().end = end;
        *uid = uidKey(*uid);
        ++eventsPerUid[*uid];
        uid = nullptr;
      }
    } else if (!folded && depth == 1 && startsWithName(line, "UID")) {
      uid->assign(lineValue(line));
      inUid = true;
    }
    at = end;
  }
  if (depth > 0) {
    return std::string(text);  // an unfinished event: leave the whole text to the parser
  }
  std::string kept;
  kept.reserve(text.size());
  size_t copied = 0;
  for (const EventBlock& block : blocks) {
    const std::string_view event = text.substr(block.begin, block.end - block.begin);
    if (eventsPerUid[block.uid] == 1 && !mayHaveOccurrencesIn(event, from, to)) {
      kept.append(text.substr(copied, block.begin - copied));
      copied = block.end;
    }
  }
  kept.append(text.substr(copied));
  return kept;
}

}  // namespace

void appendOccurrences(std::string_view icalendarText, Instant from, Instant to,
                       std::vector<EventOccurrence>& occurrences) {
  const ComponentPtr root =
      parseICalendar(withoutKnownZones(withoutFarEvents(icalendarText, from, to)));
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

bool mayHaveOccurrencesIn(std::string_view text, Instant from, Instant to) {
  std::vector<std::string_view> open;  // the components the current line is in
  std::optional<std::chrono::sys_days> startDay, endDay;
  int eventCount = 0;
  bool lastWasDate = false;
  while (!text.empty()) {
    const size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      if (lastWasDate) {
        return true;  // a folded date: leave it to the parser
      }
      continue;
    }
    lastWasDate = false;
    if (line.empty()) {
      continue;
    }
    // Only a line's first letter is looked at for most lines, since most are skipped.
    const char first = upperAscii(line.front());
    if (first == 'B' && startsWithName(line, "BEGIN")) {
      open.push_back(lineValue(line));
      if (open.back() == "VEVENT" && ++eventCount > 1) {
        return true;
      }
      continue;
    }
    if (first == 'E' && startsWithName(line, "END")) {
      if (!open.empty()) {
        open.pop_back();
      }
      continue;
    }
    if ((first != 'R' && first != 'E' && first != 'D') || open.empty() || open.back() != "VEVENT") {
      continue;
    }
    for (std::string_view repeating : {"RRULE", "RDATE", "EXRULE", "RECURRENCE-ID", "DURATION"}) {
      if (repeating.front() == first && startsWithName(line, repeating)) {
        return true;
      }
    }
    if (startsWithName(line, "DTSTART")) {
      startDay = dayOfValue(lineValue(line));
      lastWasDate = true;
      if (!startDay) {
        return true;
      }
    } else if (startsWithName(line, "DTEND")) {
      endDay = dayOfValue(lineValue(line));
      lastWasDate = true;
      if (!endDay) {
        return true;
      }
    }
  }
  if (!startDay) {
    return eventCount > 0;
  }
  const std::chrono::sys_days lastDay = std::max(*startDay, endDay.value_or(*startDay));
  // Wall-clock days lie within a day and a half of the same UTC day in any zone; two days of
  // margin on each side keep the test safe.
  const Instant earliest = Instant{*startDay - days{2}};
  const Instant latest = Instant{lastDay + days{3}};
  return earliest < to && latest > from;
}
