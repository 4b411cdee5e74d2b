#pragma once

// The handler of one accepted connection: it collects the request line, decodes it and starts
// the request's task, then, for exec, feeds the client's standard-input frames to the command.
//
// Threading: driven by the socket server on the connection's own strand, one call at a time; its
// fields need no lock. The tasks it starts never touch it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Request.h"
#include "orvane_computers/Connection/StandardInputStream.h"

namespace computers {

class ServiceError;

// How the handler starts the task of a decoded request. The server starts real tasks on the
// manager; tests look at what the handler hands over.
class RequestTasks {
 public:
  virtual ~RequestTasks() = default;
  // An ordinary operation: answer with one reply line and close.
  virtual void startReply(OperationRequest request) = 0;
  // An exec session; `standardInput` is the reading side when the request asked for it.
  virtual void startExec(ExecRequest request,
                         std::shared_ptr<StandardInputStream> standardInput) = 0;
};

// The longest request line (without its line feed) and the largest standard-input frame payload
// a client may send: a request needs far less, and a longer one is refused before it can fill
// the service's memory.
inline constexpr size_t largestRequestLine = 1u << 20;
inline constexpr size_t largestClientFrame = 1u << 20;

class ConnectionHandler {
 public:
  enum class State {
    header,  // waiting for the request line
    exec,    // the request was exec: bytes are standard-input frames
    done,    // nothing more is examined
  };

  // `inputRoom` is called, from any thread, when the command's standard input has room again
  // after the handler paused; the server then calls `resumeInput` on the connection's strand.
  ConnectionHandler(std::shared_ptr<RequestTasks> tasks, std::shared_ptr<Connection> connection,
                    std::function<void()> inputRoom = nullptr)
      : tasks(std::move(tasks)),
        connection(std::move(connection)),
        inputRoom(std::move(inputRoom)) {}

  // Bytes just read from the connection.
  void dataReceived(std::string_view bytes);

  // True while the command's standard input is full and a frame waits for room: the server reads
  // nothing more from the client meanwhile, so the client's sending stops at its socket.
  bool readPaused() const { return paused; }
  void resumeInput();

  // The connection ended (the client went away or shut down its sending side): the command's
  // standard input ends; running tasks are left to finish.
  void connectionClosed();

  State currentState() const { return state; }

 private:
  void processPending();
  void processHeader();
  void processFrames();
  void refuse(const ServiceError& error);
  void dropClient();

  const std::shared_ptr<RequestTasks> tasks;
  const std::shared_ptr<Connection> connection;
  const std::function<void()> inputRoom;
  std::string pending;
  size_t searchedUpTo = 0;  // bytes of `pending` already known to hold no line feed
  State state = State::header;
  bool paused = false;
  // In the exec state: the writing side of the command's standard input, while it is open.
  std::shared_ptr<StandardInputStream> standardInput;
};

}  // namespace computers
