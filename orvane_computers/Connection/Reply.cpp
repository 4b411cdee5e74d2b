/*
 * Builds error replies from exceptions and sends finished reply text as the connection's last
 * line.
 */
#include "orvane_computers/Connection/Reply.h"

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/ServiceError.h"

namespace computers {

std::string errorReply(const std::exception& error) {
  int status = 500;
  // The pointer form of the cast gives null for other exceptions, which therefore keep 500.
  if (auto* serviceError = dynamic_cast<const ServiceError*>(&error))
    status = serviceError->status;
  nlohmann::json reply = {{"ok", false}, {"status", status}, {"error", messageOf(error)}};
  // Messages may quote paths or image contents in any encoding; the reply must still go out.
  return text::dumpJson(reply, text::InvalidUtf8::replace);
}

std::string errorReply(std::exception_ptr error) {
  try {
    // Rethrowing recovers the exception's type; the pointer must not be null.
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return errorReply(caught);
  } catch (...) {
    return errorReply(std::runtime_error("unknown error"));
  }
}

void sendReplyAndClose(Connection& connection, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  // Without a completion a failed write is dropped; the close waits for this write.
  connection.write(std::move(line));
  connection.close();
}

}  // namespace computers
