#pragma once

// The one way our programs turn JSON into text, for the service's registry file and socket
// replies, the calendar bridge's answers and the launcher's files and requests: UTF-8 written as
// is, and every solidus inside a string written as a backslash and a solidus, the form the
// programs that read these files expect.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace text {

// What to do with text that is not valid UTF-8.
enum class InvalidUtf8 {
  fail,     // throw nlohmann::json::type_error
  replace,  // write U+FFFD in its place
};

// Compact JSON text of `value`. Throws on invalid UTF-8 unless asked to replace it.
std::string dumpJson(const nlohmann::json& value, InvalidUtf8 invalid = InvalidUtf8::fail);
// The same for objects whose members keep their insertion order.
std::string dumpJson(const nlohmann::ordered_json& value, InvalidUtf8 invalid = InvalidUtf8::fail);

// Pretty-printed with `indent` blanks per level, members in key order; throws on invalid UTF-8.
std::string dumpJsonIndented(const nlohmann::json& value, int indent);

}  // namespace text
