#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace launcher {

// The JSON text of a value in the form the platform writers produce and other tools expect from
// our files: every "/" written as "\/", text outside ASCII as raw UTF-8, object keys sorted.
// indent < 0 gives compact text, otherwise pretty-printed with that many blanks per level.
// Throws nlohmann::json::type_error when a text is not valid UTF-8.
std::string jsonTextEscapingSolidus(const nlohmann::json& value, int indent = -1);

}  // namespace launcher
