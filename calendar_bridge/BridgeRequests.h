#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "calendar_bridge/BridgeTime.h"

// The input of each of the bridge's operations, read once from the request's "input" object
// (any other value reads as an empty object) into a typed request. Each decode reads the fields
// in the order the operation has always checked them and throws the AppleAppsFailure of the
// first one that is wrong; what depends on the store (the calendar a title names) or on two
// fields together is the operation's to check. Plain values and functions: safe on any thread.

namespace calendar_bridge {

// The window of a calendar listing; the operation fills in what is absent.
struct CalendarListRequest {
  static constexpr const char* op = "calendar.list";
  std::optional<ParsedDate> from;
  std::optional<ParsedDate> to;
  static CalendarListRequest decode(const nlohmann::json& input);
};

// A new event. Texts are as they will be stored (see storableField).
struct CalendarAddRequest {
  static constexpr const char* op = "calendar.add";
  std::string title;
  ParsedDate start;
  bool allDay = false;  // asked for, or implied by a start without a time of day
  std::optional<ParsedDate> end;
  std::optional<std::string> location;
  std::optional<std::string> notes;
  std::optional<std::string> calendar;  // the title asked for
  static CalendarAddRequest decode(const nlohmann::json& input);
};

// The reminders of every list, or of the lists of one title (case ignored).
struct RemindersListRequest {
  static constexpr const char* op = "reminders.list";
  std::optional<std::string> list;
  static RemindersListRequest decode(const nlohmann::json& input);
};

// A new reminder. Texts are as they will be stored (see storableField).
struct RemindersAddRequest {
  static constexpr const char* op = "reminders.add";
  std::string title;
  std::optional<std::string> notes;
  std::optional<ParsedDate> due;
  std::optional<std::string> list;  // the title asked for
  static RemindersAddRequest decode(const nlohmann::json& input);
};

}  // namespace calendar_bridge
