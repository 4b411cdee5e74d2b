#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// The `apple` mode of orvane-computers: one calendar or reminders request as a JSON object on
// standard input, one JSON object on standard output, exit status 0 whatever happened. Callers
// tell failure from success by the key "error". One request per process, on its main thread.

namespace calendar_bridge {

// The answer to one request (the bytes of a JSON object with "op" and "input").
nlohmann::json answerAppleRequest(std::string_view request);

// The text written for an answer. An answer that cannot be written as JSON becomes an "error"
// object, never an empty one that would read as success.
std::string answerText(const nlohmann::json& output);

// Writes the answer to standard output, without a newline, and ends the process with status 0.
[[noreturn]] void emitJSON(const nlohmann::json& output);

// Reads all of standard input, answers it and ends the process with status 0.
[[noreturn]] void runAppleRequest();

}  // namespace calendar_bridge
