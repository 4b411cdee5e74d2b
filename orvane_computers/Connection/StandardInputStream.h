#pragma once

// The hand-over of an exec'd command's standard input: the connection handler pushes the blocks
// the client sends (on its event-loop thread) and ends the stream; the container runtime reads
// them as the command takes them (on its own threads).
//
// The stream holds about `capacity` bytes: once it is full the handler stops reading the client
// until the command has read some, so a command that does not read pauses its client instead of
// filling the service's memory.

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "orvane_computers/ExecSpec.h"

namespace computers {

class StandardInputStream final : public ExecInput {
 public:
  static constexpr size_t capacity = 1u << 20;

  // `onRoom` is called (from the reading thread) when a full stream has room again.
  explicit StandardInputStream(std::function<void()> onRoom = nullptr)
      : onRoom_(std::move(onRoom)) {}

  // Writing side. A block pushed after the end is dropped; ending twice does nothing. A push is
  // taken whole even when it overfills the stream: the writer asks `full` before each.
  void push(std::string block);
  void finish();
  bool full() const;

  // Reading side: the next bytes, from as many blocks as fit in `limit`, or the end.
  void read(size_t limit, std::function<void(std::string)> onData,
            std::function<void()> onEnd) override;

 private:
  struct Read {
    size_t limit = 0;
    std::function<void(std::string)> onData;
    std::function<void()> onEnd;
  };

  // Answers the waiting read when there is something to give; the callbacks run after the lock
  // is released.
  void answer(std::unique_lock<std::mutex> lock);

  const std::function<void()> onRoom_;
  mutable std::mutex mutex_;
  std::deque<std::string> blocks_;
  size_t frontOffset_ = 0;  // bytes of the first block already read
  size_t buffered_ = 0;
  bool ended_ = false;
  std::optional<Read> waiting_;
};

}  // namespace computers
