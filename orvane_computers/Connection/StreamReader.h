#pragma once

// Gives an exec'd command the standard input that the client sends as frames.

#include <memory>

#include "orvane_computers/Connection/StandardInputStream.h"
#include "runtime/containers/ContainerRuntime.h"

class StreamReader final : public runtime::InputSource {
 public:
  explicit StreamReader(std::shared_ptr<StandardInputStream> source) : source(std::move(source)) {}

  void read(std::function<void(std::string_view)> onData, std::function<void()> onEnd) override {
    source->read(std::move(onData), std::move(onEnd));
  }

  const std::shared_ptr<StandardInputStream>& stream() const { return source; }

  const std::shared_ptr<StandardInputStream> source;
};
