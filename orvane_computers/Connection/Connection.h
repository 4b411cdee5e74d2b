#pragma once

// The byte stream of one accepted client connection, as the request server's writers see it.
// The socket server binds it to its sockets; tests bind it to a buffer.

#include <functional>
#include <string>
#include <system_error>

namespace computers {

class Connection {
 public:
  // Told once a write or close has completed; a failure carries its error.
  using Completion = std::function<void(std::error_code)>;

  virtual ~Connection() = default;

  // Queues bytes for sending and returns at once. Safe to call from any thread; the bytes go out
  // in the order of the calls. A failed write is given to `done`, or dropped without one.
  virtual void write(std::string bytes, Completion done = nullptr) = 0;

  // Closes the connection in both directions once every earlier write has completed. Safe to
  // call from any thread; closing a closed connection does nothing.
  virtual void close(Completion done = nullptr) = 0;
};

}  // namespace computers
