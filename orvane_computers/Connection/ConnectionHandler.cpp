#include "orvane_computers/Connection/ConnectionHandler.h"

#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/HelperError.h"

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
  pending.clear();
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
    return;
  }
  std::string line = pending.substr(0, lineEnd);
  pending.erase(0, lineEnd + 1);

  Request request;
  try {
    request = decodeRequest(line);
  } catch (const HelperError& error) {
    state = State::done;
    pending.clear();
    sendReplyAndClose(*connection, errorReply(error));
    return;
  }

  if (request.op == "exec") {
    std::shared_ptr<StandardInputStream> stream;
    if (request.stdin == true)
      stream = std::make_shared<StandardInputStream>();
    state = State::exec;
    standardInput = stream;
    tasks->startExec(std::move(request), std::move(stream));
    // Bytes after the line feed are already standard-input frames.
    return;
  }
  state = State::done;
  pending.clear();
  tasks->startReply(std::move(request));
}

void ConnectionHandler::processFrames() {
  size_t consumed = 0;
  while (pending.size() - consumed >= frameHeaderSize) {
    auto byte = [&](size_t at) { return uint64_t(uint8_t(pending[consumed + at])); };
    uint64_t length = byte(1) << 24 | byte(2) << 16 | byte(3) << 8 | byte(4);
    if (pending.size() - consumed < frameHeaderSize + length)
      break;
    if (length > 0) {
      if (standardInput)
        standardInput->push(pending.substr(consumed + frameHeaderSize, length));
    } else if (standardInput) {
      standardInput->finish();
      standardInput.reset();
    }
    consumed += frameHeaderSize + length;
  }
  pending.erase(0, consumed);
}
