#pragma once

#include <nlohmann/json.hpp>

#include "calendar_bridge/EventStore.h"
#include "calendar_bridge/ReminderItems.h"

namespace calendar_bridge {

// "reminders.list": the incomplete reminders of every list, or of the lists with a given title,
// soonest due first and undated ones last, at most 100 of them with the "total".
// "reminders.add": one new reminder in a writable list, with an alarm when it is due at a time.
// Both take the request's input object and throw AppleAppsFailure for what the user must fix.
nlohmann::json remindersList(const nlohmann::json& input, EventStore& store);
nlohmann::json remindersAdd(const nlohmann::json& input, EventStore& store);

nlohmann::json reminderObject(const ReminderItem& item, const std::string& listTitle);

}  // namespace calendar_bridge
