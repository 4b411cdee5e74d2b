/*
 * Turns iCalendar text into reminder items, first by scanning the raw lines and, where that gives
 * nothing or is ruled out by the caller, through libical's component tree.
 */
#include "calendar_bridge/ReminderItems.h"

#include <string_view>

#include "calendar_bridge/ICalendarSupport.h"
#include "calendar_bridge/RawTodoText.h"

namespace calendar_bridge {

std::vector<ReminderItem> readReminderItems(std::string_view icalendarText,
                                            ReminderReading reading) {
  // With no turn given, the scan waits for libical's zones. A result without items still counts as
  // read; only an empty optional leads to the parse.
  if (reading == ReminderReading::fastest) {
    if (auto scanned = scanReminderItems(icalendarText)) {
      return std::move(*scanned);
    }
  }
  std::vector<ReminderItem> items;
  const ComponentPtr root = parseICalendar(icalendarText);
  forEachComponent(root.get(), ICAL_VTODO_COMPONENT, [&](icalcomponent* todo) {
    // A changed occurrence of a repeating to-do is part of its series, not an item of its own.
    if (icalcomponent_get_first_property(todo, ICAL_RECURRENCEID_PROPERTY) != nullptr) {
      return;
    }
    ReminderItem item;
    item.title = textProperty(todo, ICAL_SUMMARY_PROPERTY).value_or("");
    if (icalproperty* priority = icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
      item.priority = icalproperty_get_priority(priority);
    }
    if (auto due = propertyTime(icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY))) {
      item.due = instantOf(due->time, due->zone);
    }
    // Either sign is enough: a to-do still marked NEEDS-ACTION but carrying a COMPLETED time
    // counts as completed.
    const icalproperty_status status = icalcomponent_get_status(todo);
    item.completed = status == ICAL_STATUS_COMPLETED || status == ICAL_STATUS_CANCELLED ||
                     icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY) != nullptr;
    items.push_back(std::move(item));
  });
  return items;
}

}  // namespace calendar_bridge
