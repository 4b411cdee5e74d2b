#pragma once

#include <optional>
#include <string>

#include "calendar_bridge/EventStore.h"
#include "calendar_bridge/NewItems.h"

// The part that adding an event and adding a reminder share. One request on one thread, as the
// store.

namespace calendar_bridge {

// Saves the new event or reminder, with a fresh uid set in it, in the calendar or list that
// pickCalendar picks for the title asked for (or none), and gives that collection. Throws the
// AppleAppsFailure of pickCalendar, or the application's "wouldn't save it" one with the reason
// the item could not be written or saved.
Collection addNewItem(EventStore& store, const std::optional<std::string>& calendar,
                      NewEvent& event);
Collection addNewItem(EventStore& store, const std::optional<std::string>& list,
                      NewReminder& reminder);

}  // namespace calendar_bridge
