#include "orvane_computers/Connection/ConnectionHandler.h"

#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/ServiceError.h"

namespace computers {

void ConnectionHandler::dataReceived(std::string_view bytes) {
  // Once done, nothing is examined again, so nothing needs keeping.
  if (state == State::done)
    return;
  pending.append(bytes);
  processPending();
}

void ConnectionHandler::connectionClosed() {
  if (standardInput)
    standardInput->finish();
  standardInput.reset();
  state = State::done;
  paused = false;
  pending.clear();
}

void ConnectionHandler::resumeInput() {
  paused = false;
  if (state == State::exec)
    processFrames();
}

void ConnectionHandler::processPending() {
  if (state == State::header)
    processHeader();
  if (state == State::exec)
    processFrames();
}

void ConnectionHandler::processHeader() {
  size_t lineEnd = pending.find('\n', searchedUpTo);
  if (lineEnd == std::string::npos) {
    // A long line arriving in many small reads is searched once, not once per read.
    searchedUpTo = pending.size();
    if (pending.size() > largestRequestLine)
      refuse(ServiceError::malformedRequest());
    return;
  }
  if (lineEnd > largestRequestLine)
    return refuse(ServiceError::malformedRequest());
  std::string line = pending.substr(0, lineEnd);
  pending.erase(0, lineEnd + 1);

  Request request;
  try {
    request = decodeRequest(line);
  } catch (const ServiceError& error) {
    return refuse(error);
  }

  if (auto* exec = std::get_if<ExecRequest>(&request)) {
    std::shared_ptr<StandardInputStream> stream;
    if (exec->stdin)
      stream = std::make_shared<StandardInputStream>(inputRoom);
    state = State::exec;
    standardInput = stream;
    tasks->startExec(std::move(*exec), std::move(stream));
    // Bytes after the line feed are already standard-input frames.
    return;
  }
  state = State::done;
  pending.clear();
  tasks->startReply(std::get<OperationRequest>(std::move(request)));
}

void ConnectionHandler::refuse(const ServiceError& error) {
  state = State::done;
  pending.clear();
  sendReplyAndClose(*connection, errorReply(error));
}

void ConnectionHandler::dropClient() {
  // The stream cannot be followed past a frame that is refused: the client is treated as gone,
  // and the command runs on without its input, as after a disconnect.
  connectionClosed();
  connection->close();
}

void ConnectionHandler::processFrames() {
  // The frames are taken off a view and the buffer shortened once: many small frames in one read
  // must not move the rest of the buffer once each.
  std::string_view unread = pending;
  for (;;) {
    if (std::optional<size_t> length = announcedLength(unread); length > largestClientFrame)
      return dropClient();
    if (standardInput && standardInput->full()) {
      paused = true;
      break;
    }
    std::optional<ClientFrame> frame = takeFrame(unread);
    if (!frame)
      break;
    if (!standardInput)
      continue;
    if (!frame->payload.empty()) {
      standardInput->push(std::move(frame->payload));
    } else {
      standardInput->finish();
      standardInput.reset();
    }
  }
  pending.erase(0, pending.size() - unread.size());
}

}  // namespace computers
