#pragma once

// Sends what a process writes to one of its output streams as frames of one type on the exec
// connection. The container runtime calls it from its own threads; frames leave in call order.

#include <memory>
#include <string_view>

#include "orvane_computers/Connection/Connection.h"
#include "orvane_computers/Connection/Frame.h"
#include "runtime/containers/ContainerRuntime.h"

class FrameWriter final : public runtime::OutputSink {
 public:
  FrameWriter(std::shared_ptr<Connection> channel, FrameType type)
      : channel(std::move(channel)), type(type) {}

  // One frame for a non-empty block, written without waiting; a failed write is dropped, since
  // a client that went away must not stop the command.
  void write(std::string_view bytes) override;

  // The end of a stream sends nothing: the exit frame tells the client that output is over.
  void close() override {}

  const std::shared_ptr<Connection> channel;
  const FrameType type;
};
