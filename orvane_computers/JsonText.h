#pragma once

// The one way this program turns JSON into text, for the registry file, the socket replies and
// the calendar bridge's answers: compact, UTF-8 written as is, and every solidus inside a string
// written as a backslash and a solidus, so that every file and line it writes reads the same.

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// What to do with text that is not valid UTF-8.
enum class InvalidUtf8 {
  fail,     // throw nlohmann::json::type_error
  replace,  // write U+FFFD in its place
};

// Compact JSON text of `value`. Throws on invalid UTF-8 unless asked to replace it.
std::string dumpJson(const nlohmann::json& value, InvalidUtf8 invalid = InvalidUtf8::fail);
// The same for objects whose members keep their insertion order.
std::string dumpJson(const nlohmann::ordered_json& value, InvalidUtf8 invalid = InvalidUtf8::fail);

using Clock = std::chrono::system_clock;

// "2026-03-01T14:05:09Z": UTC, whole seconds (a fraction is dropped, towards the past).
std::string isoDateText(Clock::time_point time);

// Reads exactly the form isoDateText writes; throws std::invalid_argument otherwise.
Clock::time_point parseIsoDate(std::string_view text);
