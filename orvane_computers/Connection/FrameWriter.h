#pragma once

// Sends what a process writes to one of its output streams as frames of one type on the exec
// connection. The manager calls it from the runtime's threads; frames leave in call order.

#include <memory>
#include <string_view>

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/ExecSpec.h"

namespace computers {

class FrameWriter final : public ExecOutput {
 public:
  FrameWriter(std::shared_ptr<Connection> channel, FrameType type)
      : channel(std::move(channel)), type(type) {}

  // One frame for a non-empty block, written without waiting; `taken` is called once it has
  // been handed to the socket, so a client that does not read holds the command's output back.
  // A failed write is dropped (and taken), since a client that went away must not stop the
  // command.
  void write(std::string_view bytes, std::function<void()> taken) override;

  const std::shared_ptr<Connection> channel;
  const FrameType type;
};

}  // namespace computers
