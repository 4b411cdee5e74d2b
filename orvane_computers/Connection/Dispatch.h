#pragma once

// Runs a decoded request on the Computers manager and answers on the connection: one reply line
// for an ordinary operation, or an exec session that streams a command's output as frames.
// Each runs in the request's own task; the manager's operations hop onto its strand themselves.

#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/Connection/StandardInputStream.h"

namespace computers {

class Computers;

// The reply text (without line feed) of an ordinary operation; never fails. `computers` may be
// null for ping, which does not need it.
asio::awaitable<std::string> handleRequest(OperationRequest request,
                                           std::shared_ptr<Computers> computers);

// handleRequest, then the reply line and the close.
asio::awaitable<void> replyToRequest(OperationRequest request, std::shared_ptr<Computers> computers,
                                     std::shared_ptr<Connection> connection);

// An exec session: the manager's exec with the acknowledgement once the process is prepared,
// output frames, exit frame and close; a failure becomes one error line and the close. Never
// fails.
asio::awaitable<void> runExec(ExecRequest request, std::shared_ptr<Computers> computers,
                              std::shared_ptr<StandardInputStream> standardInput,
                              std::shared_ptr<Connection> connection);

}  // namespace computers
