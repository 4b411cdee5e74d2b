#include "calendar_bridge/RawTodoText.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/ICalendarSupport.h"
#include "calendar_bridge/LocalZoneReading.h"
#include "calendar_bridge/RawLines.h"
#include "text/UnicodeText.h"

namespace calendar_bridge {

namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The parameters of a raw content line: the text between its name and the colon of its value.
std::string_view lineParameters(std::string_view line, std::string_view value) {
  const size_t end = line.size() - value.size() - 1;
  const size_t semicolon = line.find(';');
  return semicolon < end ? line.substr(semicolon + 1, end - semicolon - 1) : std::string_view{};
}

// A title's text with its escapes undone, as libical reads it; nothing for an escape that libical
// reads some other way, or blanks at either end, which libical drops.
std::optional<std::string> titleText(std::string_view raw) {
  if (!raw.empty() &&
      (raw.front() == ' ' || raw.front() == '\t' || raw.back() == ' ' || raw.back() == '\t')) {
    return std::nullopt;
  }
  std::string title;
  title.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      title.push_back(raw[i]);
      continue;
    }
    const char escaped = ++i < raw.size() ? raw[i] : '\0';
    if (escaped == 'n' || escaped == 'N') {
      title.push_back('\n');
    } else if (escaped == ',' || escaped == ';' || escaped == '\\') {
      title.push_back(escaped);
    } else {
      return std::nullopt;
    }
  }
  return text::repairedUtf8(title);
}

// A due date of one of the forms calendar programs write: a date with VALUE=DATE, or a date-time
// in UTC, floating or with the TZID of a zone known by name. Empty for other forms.
struct RawDue {
  bool readable = false;
  std::optional<Instant> instant;
};

// The name of the machine's zone as a reading thread knows it, looked up again only when TZ
// changes, as a process's tests change it.
const std::string& localZoneName() {
  thread_local bool read = false;
  thread_local std::optional<std::string> readTz;  // TZ as it was when the name was looked up
  thread_local std::string name;
  const char* const tz = std::getenv("TZ");
  if (!read || readTz.has_value() != (tz != nullptr) || (tz != nullptr && *readTz != tz)) {
    read = true;
    readTz = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    name = currentTimeZoneName();
  }
  return name;
}

// libical fills in a zone's changes as they are first used: one thread at a time.
std::mutex zones;

// The readings of the machine's zone made so far, one per name the zone had (one, but for tests
// that change TZ). Kept for the process's life, so that reading threads use them without a lock.
std::vector<std::unique_ptr<LocalZoneReading>> localReadings;  // guarded by zones
std::atomic<const LocalZoneReading*> latestLocalReading{nullptr};

// The reading of the zone, made where there is none yet; with the zones lock held.
const LocalZoneReading& localReadingLocked(std::string_view name, icaltimezone* zone) {
  for (const auto& reading : localReadings) {
    if (reading->zoneName() == name) {
      latestLocalReading.store(reading.get(), std::memory_order_release);
      return *reading;
    }
  }
  localReadings.push_back(
      std::make_unique<LocalZoneReading>(icaltimezone_get_component(zone), std::string(name)));
  latestLocalReading.store(localReadings.back().get(), std::memory_order_release);
  return *localReadings.back();
}

RawDue dueOf(std::string_view line, ZoneTurn turn, bool& zonesBusy) {
  const std::string_view value = lineValue(line);
  std::string_view parameters = lineParameters(line, value);
  bool isDate = false;
  std::string_view tzid;
  while (!parameters.empty()) {
    const size_t semicolon = parameters.find(';');
    const std::string_view parameter = parameters.substr(0, semicolon);
    parameters =
        semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    if (parameter == "VALUE=DATE") {
      isDate = true;
    } else if (parameter.starts_with("TZID=") && parameter.find('"') == std::string_view::npos) {
      tzid = parameter.substr(5);
    } else if (parameter != "VALUE=DATE-TIME") {
      return {};
    }
  }
  const bool inUtc = value.size() == 16 && value.back() == 'Z';
  const std::string_view digits = value.substr(0, inUtc ? 15 : value.size());
  const bool dateForm = digits.size() == 8 && allDigits(digits);
  const bool dateTimeForm = digits.size() == 15 && digits[8] == 'T' &&
                            allDigits(digits.substr(0, 8)) && allDigits(digits.substr(9));
  if (isDate ? !dateForm || inUtc || !tzid.empty() : !dateTimeForm || (inUtc && !tzid.empty())) {
    return {};
  }
  const auto number = [&](size_t at) { return (digits[at] - '0') * 10 + (digits[at + 1] - '0'); };
  if (number(4) < 1 || number(4) > 12 || number(6) < 1 || number(6) > 31 ||
      (dateTimeForm && (number(9) > 23 || number(11) > 59 || number(13) > 59))) {
    return {};  // no such day or hour: libical's reading of it is kept
  }
  icaltimetype parsed = icaltime_null_time();
  parsed.year = number(0) * 100 + number(2);
  parsed.month = number(4);
  parsed.day = number(6);
  parsed.is_date = isDate ? 1 : 0;
  if (!isDate) {
    parsed.hour = number(9);
    parsed.minute = number(11);
    parsed.second = number(13);
  }
  if (!icaltime_is_valid_time(parsed)) {
    return {};  // a year libical does not take: its reading of it is kept
  }
  if (tzid.empty() || isDate) {
    // Dates, UTC and floating times are read as libical's zones would read them but without
    // them, not even the UTC one, whose set-up reads the system's list of zones: a listing
    // without a zoned due loads no zone, and these are read on every thread at once.
    return {true, instantWithoutZone(parsed, inUtc)};
  }
  // Most zoned dues are in the machine's own zone, which the C library has read already: libical
  // then only describes the zone once (a file's own VTIMEZONE would rule where it knows no zone
  // by that name), and working out its changes, the costliest use of a zone, is left undone.
  const bool inLocalZone = tzid == localZoneName();
  const LocalTime wallTime{parsed.year, parsed.month,  parsed.day,
                           parsed.hour, parsed.minute, parsed.second};
  if (inLocalZone) {
    const LocalZoneReading* reading = latestLocalReading.load(std::memory_order_acquire);
    if (reading != nullptr && reading->zoneName() == tzid) {
      if (const auto instant = reading->instantOf(wallTime)) {
        return {true, instant};
      }
    }
  }
  std::unique_lock<std::mutex> lock(zones, std::defer_lock);
  if (turn == ZoneTurn::wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    zonesBusy = true;
    return {};
  }
  icaltimezone* const zone = knownZoneNamed(tzid);
  if (zone == nullptr) {
    return {};  // a zone that only the file defines: libical reads it
  }
  if (inLocalZone) {
    if (const auto instant = localReadingLocked(tzid, zone).instantOf(wallTime)) {
      return {true, instant};
    }
  }
  const auto time = zonedTime(parsed, zone);
  return time ? RawDue{true, instantOf(time->time, time->zone)} : RawDue{};
}

// The to-do being read and whether its properties were all read as libical would.
struct RawTodo {
  ZoneTurn turn = ZoneTurn::wait;
  bool zonesBusy = false;
  ReminderItem item;
  bool haveTitle = false;
  bool havePriority = false;
  bool haveDue = false;
  bool haveStatus = false;
  std::string rawTitle;  // unfolded
  bool inTitle = false;  // the title goes on in folded lines
  bool inValue = false;  // another value read goes on in folded lines: unread here
};

// The property of a to-do that a listing reads, if the line is one.
enum class TodoProperty { none, title, status, priority, due, completed, recurrenceId };

TodoProperty propertyOf(std::string_view line) {
  switch (upperAscii(line.front())) {  // most lines are passed over on their first letter
    case 'S':
      return startsWithName(line, "SUMMARY")  ? TodoProperty::title
             : startsWithName(line, "STATUS") ? TodoProperty::status
                                              : TodoProperty::none;
    case 'P':
      return startsWithName(line, "PRIORITY") ? TodoProperty::priority : TodoProperty::none;
    case 'D':
      return startsWithName(line, "DUE") ? TodoProperty::due : TodoProperty::none;
    case 'C':
      return startsWithName(line, "COMPLETED") ? TodoProperty::completed : TodoProperty::none;
    case 'R':
      return startsWithName(line, "RECURRENCE-ID") ? TodoProperty::recurrenceId
                                                   : TodoProperty::none;
    default:
      return TodoProperty::none;
  }
}

bool isCompletionTime(std::string_view when) {
  return (when.size() == 15 || (when.size() == 16 && when.back() == 'Z')) && when[8] == 'T' &&
         allDigits(when.substr(0, 8)) && allDigits(when.substr(9, 6));
}

// Reads a property of a to-do into it; false for one it cannot read exactly.
bool readProperty(std::string_view line, RawTodo& todo) {
  const TodoProperty property = propertyOf(line);
  if (property == TodoProperty::none) {
    return true;
  }
  const std::string_view value = lineValue(line);
  if (value.data() == nullptr || property == TodoProperty::recurrenceId) {
    // The colon is on a folded line; or a changed occurrence of a repeating to-do, which is
    // rare in a list and left to libical.
    return false;
  }
  // Only the first of each counts, as libical's reading takes the first; a folded value is read
  // only for the title.
  todo.inValue = true;
  switch (property) {
    case TodoProperty::title:
      if (!todo.haveTitle) {
        todo.haveTitle = todo.inTitle = true;
        todo.inValue = false;
        todo.rawTitle.assign(value);
      }
      return true;
    case TodoProperty::status:
      if (!todo.haveStatus) {
        todo.haveStatus = true;
        if (value == "COMPLETED" || value == "CANCELLED") {
          todo.item.completed = true;
        } else if (value != "NEEDS-ACTION" && value != "IN-PROCESS") {
          return false;
        }
      }
      return true;
    case TodoProperty::priority:
      if (!todo.havePriority) {
        todo.havePriority = true;
        if (!allDigits(value) || value.size() > 2) {
          return false;
        }
        todo.item.priority = std::stoi(std::string(value));
      }
      return true;
    case TodoProperty::due:
      if (!todo.haveDue) {
        todo.haveDue = true;
        const RawDue due = dueOf(line, todo.turn, todo.zonesBusy);
        todo.item.due = due.instant;
        return due.readable;
      }
      return true;
    case TodoProperty::completed:
      todo.item.completed = true;
      return isCompletionTime(value);
    default:
      return false;
  }
}

}  // namespace

void prepareLocalZoneReading() {
  const std::string name = currentTimeZoneName();
  const std::lock_guard<std::mutex> lock(zones);
  if (icaltimezone* const zone = knownZoneNamed(name)) {
    localReadingLocked(name, zone);
  }
}

std::optional<std::vector<ReminderItem>> scanReminderItems(std::string_view text, ZoneTurn turn,
                                                           bool* zonesBusy) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;  // libical reads up to it
  }
  std::vector<ReminderItem> items;
  RawLines lines(text);
  RawLine line;
  int depth = 0;  // components open
  bool inTodo = false;
  int calendars = 0;
  RawTodo todo;
  todo.turn = turn;
  while (lines.next(line)) {
    if (line.folded) {
      if (todo.inTitle) {
        todo.rawTitle.append(line.text.substr(1));
      } else if (todo.inValue) {
        return std::nullopt;  // only the title's folding is undone here
      }
      continue;
    }
    todo.inTitle = todo.inValue = false;
    if (line.text.empty()) {
      return std::nullopt;
    }
    if (startsWithName(line.text, "BEGIN")) {
      const std::string_view component = lineValue(line.text);
      ++depth;
      if (depth == 1 && (component != "VCALENDAR" || ++calendars > 1)) {
        return std::nullopt;
      }
      if (component == "VTODO") {
        if (depth != 2) {
          return std::nullopt;
        }
        inTodo = true;
        todo = RawTodo{};
        todo.turn = turn;
      }
    } else if (startsWithName(line.text, "END")) {
      if (inTodo && depth == 2) {
        if (lineValue(line.text) != "VTODO") {
          return std::nullopt;
        }
        inTodo = false;
        if (todo.haveTitle) {
          auto title = titleText(todo.rawTitle);
          if (!title) {
            return std::nullopt;
          }
          todo.item.title = std::move(*title);
        }
        items.push_back(std::move(todo.item));
      }
      if (--depth < 0) {
        return std::nullopt;
      }
    } else if (inTodo && depth == 2 && !readProperty(line.text, todo)) {
      if (zonesBusy != nullptr) {
        *zonesBusy = todo.zonesBusy;
      }
      return std::nullopt;
    }
  }
  if (depth != 0) {
    return std::nullopt;
  }
  return items;
}

}  // namespace calendar_bridge
