#pragma once

// The handler of one accepted connection: it collects the request line, decodes it and starts
// the request's task, then, for exec, feeds the client's standard-input frames to the command.
//
// Threading: driven by the socket server on the connection's own strand, one call at a time; its
// fields need no lock. The tasks it starts never touch it.

#include <memory>
#include <string>
#include <string_view>

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/Connection/StandardInputStream.h"

namespace computers {

// How the handler starts the task of a decoded request. The server starts real tasks on the
// manager; tests look at what the handler hands over.
class RequestTasks {
 public:
  virtual ~RequestTasks() = default;
  // An ordinary operation: answer with one reply line and close.
  virtual void startReply(Request request) = 0;
  // An exec session; `standardInput` is the reading side when the request asked for it.
  virtual void startExec(Request request, std::shared_ptr<StandardInputStream> standardInput) = 0;
};

class ConnectionHandler {
 public:
  enum class State {
    header,  // waiting for the request line
    exec,    // the request was exec: bytes are standard-input frames
    done,    // nothing more is examined
  };

  ConnectionHandler(std::shared_ptr<RequestTasks> tasks, std::shared_ptr<Connection> connection)
      : tasks(std::move(tasks)), connection(std::move(connection)) {}

  // Bytes just read from the connection.
  void dataReceived(std::string_view bytes);

  // The connection ended (the client went away or shut down its sending side): the command's
  // standard input ends; running tasks are left to finish.
  void connectionClosed();

  State currentState() const { return state; }

 private:
  void processPending();
  void processHeader();
  void processFrames();

  const std::shared_ptr<RequestTasks> tasks;
  const std::shared_ptr<Connection> connection;
  std::string pending;
  size_t searchedUpTo = 0;  // bytes of `pending` already known to hold no line feed
  State state = State::header;
  // In the exec state: the writing side of the command's standard input, while it is open.
  std::shared_ptr<StandardInputStream> standardInput;
};

}  // namespace computers
