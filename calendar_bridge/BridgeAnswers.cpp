/*
 * Turns the typed answers of the four operations into the JSON objects the caller receives. Both
 * list answers go through one shared template, which is handed the function that builds a single
 * item's object, while the two add answers build theirs directly. Instants pass through
 * formatDate, so they come out in local time, and an optional value that is not set leaves its key
 * out instead of writing null.
 */
#include "calendar_bridge/BridgeAnswers.h"

#include <nlohmann/json.hpp>

namespace calendar_bridge {

namespace {

nlohmann::json eventObject(const ListedEvent& event) {
  const EventOccurrence& occurrence = event.occurrence;
  // For an all-day occurrence the end is midnight of its last day, so a one-day event on 5
  // November has equal start and end.
  nlohmann::json object = {
      {"title", occurrence.title},         {"start", formatDate(occurrence.start)},
      {"end", formatDate(occurrence.end)}, {"allDay", occurrence.allDay},
      {"calendar", event.calendar},
  };
  // An empty location is treated like a missing one.
  if (occurrence.location && !occurrence.location->empty()) {
    object["location"] = *occurrence.location;
  }
  return object;
}

nlohmann::json reminderObject(const ListedReminder& reminder) {
  nlohmann::json object = {
      {"title", reminder.item.title},
      {"list", reminder.list},
      {"priority", reminder.item.priority},
  };
  if (reminder.item.due) {
    object["due"] = formatDate(*reminder.item.due);
  }
  return object;
}

// A listing's object: the zone its dates are in, how many matched, and the objects of those
// listed under key.
template <typename Listed>
nlohmann::json listing(const std::string& timeZone, size_t total, const char* key,
                       const std::vector<Listed>& listed,
                       nlohmann::json (*objectOf)(const Listed& item)) {
  // Starting from an explicit array makes an empty listing encode as [] and not as null.
  nlohmann::json objects = nlohmann::json::array();
  for (const Listed& item : listed) {
    objects.push_back(objectOf(item));
  }
  // The total can exceed the array's length: with 250 matches and 100 listed, total is 250.
  return {
      {"timeZone", timeZone},
      {"total", total},
      {key, std::move(objects)},
  };
}

}  // namespace

nlohmann::json encode(const CalendarListAnswer& answer) {
  return listing(answer.timeZone, answer.total, "events", answer.events, eventObject);
}

nlohmann::json encode(const CalendarAddAnswer& answer) {
  return {
      {"added", answer.added},
      {"calendar", answer.calendar},
      {"start", formatDate(answer.start)},
      {"end", formatDate(answer.end)},
      {"allDay", answer.allDay},
      {"timeZone", answer.timeZone},
  };
}

nlohmann::json encode(const RemindersListAnswer& answer) {
  return listing(answer.timeZone, answer.total, "reminders", answer.reminders, reminderObject);
}

nlohmann::json encode(const RemindersAddAnswer& answer) {
  nlohmann::json object = {
      {"added", answer.added},
      {"timeZone", answer.timeZone},
      {"list", answer.list},
  };
  if (answer.due) {
    object["due"] = formatDate(*answer.due);
  }
  return object;
}

}  // namespace calendar_bridge
