#pragma once

// The request server's Unix-domain socket: listening, accepting, and each accepted connection
// with its reader and its ordered writer. Every connection lives on a strand of its own; the
// pool of threads running the io_context serves all of them.

#include <filesystem>
#include <functional>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "orvane_computers/Connection/ConnectionHandler.h"

namespace computers {

// The bytes an accepted connection keeps waiting for its client. Exec output is held back by its
// stream windows long before this; a write that would go past it while others still wait closes
// the connection instead, so that no client that stops reading makes the service hold without
// bound. A single larger write (a long reply line) is still taken when nothing waits.
inline constexpr size_t writeQueueLimitBytes = 16u << 20;

// Removes the file at `path` when it is a socket (not following a final symbolic link), as an
// earlier run leaves it; anything else stays. A failure is ignored.
void removeStaleSocket(const std::filesystem::path& path);

// Removes a stale socket, binds `path`, listens with a backlog of 128; the socket file is
// readable and writable by its owner only from the moment it appears at `path`, whatever the
// umask. Throws runtime::Error "bind <path>: <why>".
asio::local::stream_protocol::acceptor listenOnSocket(asio::any_io_executor executor,
                                                      const std::filesystem::path& path);

// Makes the request tasks of one accepted connection.
using RequestTasksFactory =
    std::function<std::shared_ptr<RequestTasks>(std::shared_ptr<Connection> connection)>;

// Accepts connections until the acceptor is closed, each with a ConnectionHandler.
asio::awaitable<void> acceptConnections(asio::local::stream_protocol::acceptor& acceptor,
                                        RequestTasksFactory makeTasks);

// The request tasks of the program: every request runs in a task of its own on `executor`.
std::shared_ptr<RequestTasks> makeServerTasks(asio::any_io_executor executor,
                                              std::shared_ptr<class Computers> computers,
                                              std::shared_ptr<Connection> connection);

}  // namespace computers
