#pragma once

// Runs a decoded request on the Computers manager and answers on the connection: one reply line
// for an ordinary operation, or an exec session that streams a command's output as frames.
// Each runs in the request's own task; the manager's operations hop onto its strand themselves.

#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "orvane_computers/ComputerRecord.h"
#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/Connection/StandardInputStream.h"
#include "runtime/containers/ContainerRuntime.h"

class Computers;

// The reply text (without line feed) of an ordinary operation; never fails. `computers` may be
// null for the operations that do not need it (ping, unknown names).
asio::awaitable<std::string> handleRequest(Request request, std::shared_ptr<Computers> computers);

// handleRequest, then the reply line and the close.
asio::awaitable<void> replyToRequest(Request request, std::shared_ptr<Computers> computers,
                                     std::shared_ptr<Connection> connection);

// An exec session: checks, process creation, acknowledgement, start, output frames, exit frame,
// close; a failure becomes one error line and the close. Never fails.
asio::awaitable<void> runExec(Request request, std::shared_ptr<Computers> computers,
                              std::shared_ptr<StandardInputStream> standardInput,
                              std::shared_ptr<Connection> connection);

// The settings of an exec'd process: the request's arguments, the computer's environment with
// the request's entries merged over it, the request's or else the record's working directory,
// the record's user, and standard streams bound to the connection.
void configureExecProcess(runtime::ProcessConfig& config, const std::vector<std::string>& argv,
                          const std::vector<std::string>& computerEnvironment,
                          const Request& request, const ComputerRecord& record,
                          const std::shared_ptr<StandardInputStream>& standardInput,
                          const std::shared_ptr<Connection>& connection);
