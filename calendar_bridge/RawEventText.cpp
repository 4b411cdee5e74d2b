#include "calendar_bridge/RawEventText.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

#include "calendar_bridge/ICalendarSupport.h"
#include "calendar_bridge/RawLines.h"

namespace calendar_bridge {

namespace {

using std::chrono::days;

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

// A part of the text that the parser is spared.
struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// One VEVENT of a raw text: its bytes, the UID that ties a series to its rescheduled
// occurrences, and where the parts of it that listing never reads are listed.
struct EventBlock {
  Span span;
  std::string_view uid;    // with escapes undone: in the text, or in TextLayout::builtUids
  size_t firstUnread = 0;  // its range in TextLayout::unreadInEvents
  size_t endUnread = 0;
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

// The events of a raw text, the VTIMEZONE blocks of known zones and the lines outside both that
// listing never reads, found in one pass. A big calendar has tens of thousands of events, so
// their parts are kept in shared lists and their UIDs borrowed from the text where they can be.
struct TextLayout {
  std::vector<EventBlock> events;
  std::vector<Span> unreadInEvents;  // properties and nested components, event after event
  std::vector<Span> knownZones;
  std::vector<Span> unreadOutside;    // properties of the calendar and of components not events
  std::deque<std::string> builtUids;  // those folded or escaped
  bool unfinishedEvent = false;
};

TextLayout layoutOf(std::string_view text, std::span<const std::string_view> readProperties) {
  TextLayout layout;
  RawLines lines(text);
  RawLine line;
  constexpr size_t none = std::string_view::npos;
  int depth = 0;                        // components open inside the current event
  size_t nestedBegin = 0;               // where the component open inside the event began
  size_t zoneBegin = none;              // where the VTIMEZONE being passed began
  size_t unreadBegin = none;            // where the unread property being passed began
  std::vector<Span>* unread = nullptr;  // where that property goes
  std::string_view zoneId;
  std::string_view uid;   // the current event's UID as written
  std::string foldedUid;  // the same put together, when it is folded
  bool uidFolded = false;
  bool inUid = false;
  while (lines.next(line)) {
    if (line.folded) {
      if (inUid) {
        if (!uidFolded) {
          foldedUid.assign(uid);
          uidFolded = true;
        }
        foldedUid.append(line.text.substr(1));
      }
      continue;  // the rest of the property begun above, kept or left out with it
    }
    inUid = false;
    if (unreadBegin != none) {
      unread->push_back({unreadBegin, line.begin});
      unreadBegin = none;
    }
    if (depth > 0) {
      if (startsWithName(line.text, "BEGIN")) {
        if (depth++ == 1) {
          nestedBegin = line.begin;
        }
      } else if (startsWithName(line.text, "END")) {
        if (--depth == 0) {
          EventBlock& event = layout.events.back();
          event.span.end = line.end;
          event.endUnread = layout.unreadInEvents.size();
          if (uidFolded || uid.find('\\') != std::string_view::npos) {
            event.uid = layout.builtUids.emplace_back(uidKey(uidFolded ? foldedUid : uid));
          } else {
            event.uid = uid;
          }
        } else if (depth == 1) {
          layout.unreadInEvents.push_back({nestedBegin, line.end});
        }
      } else if (depth == 1) {
        const char first = line.text.empty() ? '\0' : upperAscii(line.text.front());
        if (first == 'U' && startsWithName(line.text, "UID")) {
          uid = lineValue(line.text);
          uidFolded = false;
          inUid = true;
        }
        const bool read =
            std::any_of(readProperties.begin(), readProperties.end(), [&](std::string_view name) {
              return name.front() == first && startsWithName(line.text, name);
            });
        if (!read) {
          unreadBegin = line.begin;
          unread = &layout.unreadInEvents;
        }
      }
    } else if (zoneBegin != none) {
      if (startsWithName(line.text, "TZID") && zoneId.empty()) {
        zoneId = lines.nextIsFolded() ? std::string_view{} : lineValue(line.text);
      } else if (startsWithName(line.text, "END") && lineValue(line.text) == "VTIMEZONE") {
        if (!zoneId.empty() && knownZoneNamed(zoneId) != nullptr) {
          layout.knownZones.push_back({zoneBegin, line.end});
        }
        zoneBegin = none;
      }
    } else if (startsWithName(line.text, "BEGIN")) {
      const std::string_view component = lineValue(line.text);
      if (component == "VEVENT") {
        depth = 1;
        uid = {};
        uidFolded = false;
        const size_t unreadSoFar = layout.unreadInEvents.size();
        layout.events.push_back({{line.begin, text.size()}, {}, unreadSoFar, unreadSoFar});
      } else if (component == "VTIMEZONE") {
        zoneBegin = line.begin;
        zoneId = {};
      }
    } else if (!startsWithName(line.text, "END")) {
      unreadBegin = line.begin;
      unread = &layout.unreadOutside;
    }
  }
  if (unreadBegin != none) {
    unread->push_back({unreadBegin, text.size()});
  }
  layout.unfinishedEvent = depth > 0;
  return layout;
}

}  // namespace

std::string textForWindow(std::string_view text, Instant from, Instant to,
                          std::span<const std::string_view> readProperties) {
  const TextLayout layout = layoutOf(text, readProperties);
  std::vector<Span> left = layout.knownZones;
  left.insert(left.end(), layout.unreadOutside.begin(), layout.unreadOutside.end());
  if (!layout.unfinishedEvent) {
    // A UID shared by several events (a series and its rescheduled occurrences) keeps them all.
    std::unordered_map<std::string_view, int> eventsPerUid(layout.events.size());
    for (const EventBlock& event : layout.events) {
      ++eventsPerUid[event.uid];
    }
    for (const EventBlock& event : layout.events) {
      const std::string_view whole =
          text.substr(event.span.begin, event.span.end - event.span.begin);
      if (eventsPerUid[event.uid] == 1 && !mayHaveOccurrencesIn(whole, from, to)) {
        left.push_back(event.span);
      } else {
        left.insert(left.end(), layout.unreadInEvents.begin() + event.firstUnread,
                    layout.unreadInEvents.begin() + event.endUnread);
      }
    }
  }
  std::sort(left.begin(), left.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string kept;
  kept.reserve(text.size());
  size_t copied = 0;
  for (const Span& span : left) {
    kept.append(text.substr(copied, span.begin - copied));
    copied = span.end;
  }
  kept.append(text.substr(copied));
  return kept;
}

bool mayHaveOccurrencesIn(std::string_view text, Instant from, Instant to) {
  RawLines lines(text);
  RawLine line;
  int depth = 0;        // components open at the current line
  int eventDepth = -1;  // the depth at which the event is open, if it is
  std::optional<std::chrono::sys_days> startDay, endDay;
  int eventCount = 0;
  bool lastWasDate = false;
  while (lines.next(line)) {
    if (line.folded) {
      if (lastWasDate) {
        return true;  // a folded date: leave it to the parser
      }
      continue;
    }
    lastWasDate = false;
    if (line.text.empty()) {
      continue;
    }
    // Only a line's first letter is looked at for most lines, since most are skipped.
    const char first = upperAscii(line.text.front());
    if (first == 'B' && startsWithName(line.text, "BEGIN")) {
      ++depth;
      if (lineValue(line.text) == "VEVENT") {
        if (++eventCount > 1) {
          return true;
        }
        eventDepth = depth;
      }
      continue;
    }
    if (first == 'E' && startsWithName(line.text, "END")) {
      if (depth > 0 && --depth < eventDepth) {
        eventDepth = -1;
      }
      continue;
    }
    if ((first != 'R' && first != 'E' && first != 'D') || depth != eventDepth) {
      continue;
    }
    for (std::string_view repeating : {"RRULE", "RDATE", "EXRULE", "RECURRENCE-ID", "DURATION"}) {
      if (repeating.front() == first && startsWithName(line.text, repeating)) {
        return true;
      }
    }
    if (startsWithName(line.text, "DTSTART")) {
      startDay = dayOfValue(lineValue(line.text));
      lastWasDate = true;
      if (!startDay) {
        return true;
      }
    } else if (startsWithName(line.text, "DTEND")) {
      endDay = dayOfValue(lineValue(line.text));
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

}  // namespace calendar_bridge
