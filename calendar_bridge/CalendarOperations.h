#pragma once

#include <nlohmann/json.hpp>

#include "calendar_bridge/EventOccurrences.h"
#include "calendar_bridge/EventStore.h"

namespace calendar_bridge {

// "calendar.list": the occurrences of every calendar in a window of at most 92 days, earliest
// first, at most 100 of them with the "total" that matched.
// "calendar.add": one new event in a writable calendar.
// Both take the request's input object and throw AppleAppsFailure for what the user must fix.
nlohmann::json calendarList(const nlohmann::json& input, EventStore& store);
nlohmann::json calendarAdd(const nlohmann::json& input, EventStore& store);

nlohmann::json eventObject(const EventOccurrence& occurrence, const std::string& calendarTitle);

}  // namespace calendar_bridge
