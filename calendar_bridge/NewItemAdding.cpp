/*
 * Picks the collection, makes a fresh uid, renders the item as iCalendar text and saves it, in one
 * routine for events and reminders. The two public overloads differ in the entity type and in a
 * callback, which must put the uid into the caller's item before rendering, since the text is made
 * from that field.
 */
#include "calendar_bridge/NewItemAdding.h"

#include <exception>
#include <functional>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/CalendarPicker.h"

namespace calendar_bridge {

namespace {

Collection addNewItem(EventStore& store, EntityType type, const std::optional<std::string>& name,
                      const std::function<std::string(const std::string& uid)>& textFor) {
  const bool event = type == EntityType::event;
  const char* const kind = event ? "calendar" : "list";
  const Collection collection =
      pickCalendar(store.calendars(type), name, store.defaultCalendar(type), kind);
  // The picking stays outside the try, so its failure keeps its own message; errors from here on
  // become notSaved.
  try {
    const std::string uid = newUid();
    EventStore::saveNewItem(collection, uid, textFor(uid), kind);
  } catch (const std::exception& error) {
    throw AppleAppsFailure::notSaved(event ? "Calendar" : "Reminders", error.what());
  }
  return collection;
}

}  // namespace

Collection addNewItem(EventStore& store, const std::optional<std::string>& calendar,
                      NewEvent& event) {
  return addNewItem(store, EntityType::event, calendar, [&](const std::string& uid) {
    event.uid = uid;
    return newEventText(event);
  });
}

Collection addNewItem(EventStore& store, const std::optional<std::string>& list,
                      NewReminder& reminder) {
  return addNewItem(store, EntityType::reminder, list, [&](const std::string& uid) {
    reminder.uid = uid;
    return newReminderText(reminder);
  });
}

}  // namespace calendar_bridge
