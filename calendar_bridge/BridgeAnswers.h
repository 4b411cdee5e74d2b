#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "calendar_bridge/BridgeTime.h"
#include "calendar_bridge/EventOccurrences.h"
#include "calendar_bridge/ReminderItems.h"

// What each of the bridge's operations answers, typed, and its JSON object: dates in the output
// form of formatDate, keys as the caller reads them. Plain values and functions: safe on any
// thread.

namespace calendar_bridge {

struct ListedEvent {
  EventOccurrence occurrence;
  std::string calendar;  // its title
};

struct CalendarListAnswer {
  std::string timeZone;
  size_t total = 0;  // of the occurrences in the window, listed or not
  std::vector<ListedEvent> events;
};

struct CalendarAddAnswer {
  std::string added;  // the title
  std::string calendar;
  Instant start;
  Instant end;
  bool allDay = false;
  std::string timeZone;
};

struct ListedReminder {
  ReminderItem item;
  std::string list;  // its title
};

struct RemindersListAnswer {
  std::string timeZone;
  size_t total = 0;  // of the incomplete reminders, listed or not
  std::vector<ListedReminder> reminders;
};

struct RemindersAddAnswer {
  std::string added;  // the title
  std::string list;
  std::optional<Instant> due;
  std::string timeZone;
};

nlohmann::json encode(const CalendarListAnswer& answer);
nlohmann::json encode(const CalendarAddAnswer& answer);
nlohmann::json encode(const RemindersListAnswer& answer);
nlohmann::json encode(const RemindersAddAnswer& answer);

}  // namespace calendar_bridge
