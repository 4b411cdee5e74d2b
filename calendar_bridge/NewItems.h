#pragma once

#include <optional>
#include <string>

#include "calendar_bridge/BridgeTime.h"

namespace calendar_bridge {

// iCalendar texts for new items, in the form that khal, todoman and vdirsyncer read: one
// VCALENDAR holding one VEVENT or VTODO and the VTIMEZONE its local times refer to.

struct NewEvent {
  std::string uid;
  std::string title;
  Instant start;
  Instant end;  // for an all-day event, the midnight that starts its last day
  bool allDay = false;
  std::optional<std::string> location;
  std::optional<std::string> notes;
};

struct NewReminder {
  std::string uid;
  std::string title;
  std::optional<std::string> notes;
  // The due date: with a time of day it is stored to the minute in local time and an alarm
  // rings at exactly that instant; without one, only the local day is stored.
  std::optional<ParsedDate> due;
};

// textField of the value as an item file keeps it: iCalendar text cannot hold a NUL (the
// writer would cut the text there), so each becomes U+FFFD. Callers answer what this gives,
// which is what is saved.
std::optional<std::string> storableField(const nlohmann::json* value);

// A fresh random identifier (a version 4 UUID).
std::string newUid();

std::string newEventText(const NewEvent& event);
std::string newReminderText(const NewReminder& reminder);

}  // namespace calendar_bridge
