#pragma once

// The reply lines of the request server. Success: the prefix {"ok":true,"result": then the
// result's JSON and a closing brace. Error: an object with `ok` false, `status` and `error`.
// Both are written like every JSON text of this program (text/JsonText.h); the line feed is added
// when the line is sent.

#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "text/JsonText.h"

namespace computers {

class Connection;

inline constexpr std::string_view okReplyPrefix = "{\"ok\":true,\"result\":";

// The acknowledgement of an exec request, line feed included.
inline constexpr std::string_view execAcknowledgement = "{\"ok\":true}\n";

// The success reply of `result`, which must have a to_json. Throws the encoder's error (invalid
// UTF-8), which the caller answers with errorReply.
template <typename Result>
std::string okReply(const Result& result) {
  std::string reply(okReplyPrefix);
  reply += text::dumpJson(nlohmann::json(result));
  reply += '}';
  return reply;
}

// The error reply of an error: a ServiceError's status and description, else status 500 and
// the error's own text. Never fails.
std::string errorReply(const std::exception& error);
std::string errorReply(std::exception_ptr error);

// Writes the reply text and a line feed, then closes the connection whether or not the write
// succeeded. Returns at once.
void sendReplyAndClose(Connection& connection, std::string_view text);

}  // namespace computers
