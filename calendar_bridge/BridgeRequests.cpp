/*
 * Reads the JSON input of each operation into a typed request, field by field, and stops at the
 * first field that throws. Keys are looked up through one helper that yields a pointer into the
 * input, or nullptr, which the field readers take as an absent value. Checks that compare two
 * fields are left to the operations.
 */
#include "calendar_bridge/BridgeRequests.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "calendar_bridge/AppleAppsFailure.h"
#include "calendar_bridge/NewItems.h"

namespace calendar_bridge {

namespace {

// The input's value for key, null included, or nullptr when the key is absent.
const nlohmann::json* inputValue(const nlohmann::json& input, std::string_view key) {
  if (!input.is_object()) {
    return nullptr;
  }
  const auto found = input.find(key);
  return found == input.end() ? nullptr : &*found;
}

// Only an absent key gives nothing. A key that is present with null or other non-date content
// still reaches dateField and throws.
std::optional<ParsedDate> optionalDate(const nlohmann::json& input, std::string_view key) {
  if (const nlohmann::json* value = inputValue(input, key)) {
    return dateField(value, key);
  }
  return std::nullopt;
}

std::string requiredTitle(const nlohmann::json& input) {
  std::optional<std::string> title = storableField(inputValue(input, "title"));
  if (!title) {
    throw AppleAppsFailure::required("title");
  }
  return std::move(*title);
}

}  // namespace

CalendarListRequest CalendarListRequest::decode(const nlohmann::json& input) {
  CalendarListRequest request;
  request.from = optionalDate(input, "from");
  request.to = optionalDate(input, "to");
  return request;
}

CalendarAddRequest CalendarAddRequest::decode(const nlohmann::json& input) {
  CalendarAddRequest request;
  request.title = requiredTitle(input);
  // A missing start needs no check of its own, because dateField throws for nullptr too.
  request.start = dateField(inputValue(input, "start"), "start");
  const nlohmann::json* allDay = inputValue(input, "allDay");
  // Needs the start decoded first. A date-only start such as 2026-11-05 makes the event all-day
  // even when allDay is false, and a value that is not a boolean, such as the text "true", counts
  // as false.
  request.allDay = (allDay != nullptr && allDay->is_boolean() && allDay->get<bool>()) ||
                   !request.start.hasTimeOfDay;
  request.end = optionalDate(input, "end");
  request.location = storableField(inputValue(input, "location"));
  request.notes = storableField(inputValue(input, "notes"));
  request.calendar = textField(inputValue(input, "calendar"));
  return request;
}

RemindersListRequest RemindersListRequest::decode(const nlohmann::json& input) {
  RemindersListRequest request;
  // Null, blank or non-text values read as no list given, so they do not fail.
  request.list = textField(inputValue(input, "list"));
  return request;
}

RemindersAddRequest RemindersAddRequest::decode(const nlohmann::json& input) {
  RemindersAddRequest request;
  request.title = requiredTitle(input);
  request.notes = storableField(inputValue(input, "notes"));
  request.due = optionalDate(input, "due");
  request.list = textField(inputValue(input, "list"));
  return request;
}

}  // namespace calendar_bridge
