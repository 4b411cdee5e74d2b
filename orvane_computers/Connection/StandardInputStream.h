#pragma once

// The hand-over of an exec'd command's standard input: the connection handler pushes the blocks
// the client sends (on its event-loop thread) and ends the stream; the container runtime reads
// them (on its own threads). Buffering has no limit.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "orvane_computers/ExecSpec.h"

namespace computers {

class StandardInputStream final : public ExecInput {
 public:
  // Writing side. A block pushed after the end is dropped; ending twice does nothing.
  void push(std::string block);
  void finish();

  // Reading side, taken once: `onData` gets every block in order (those pushed before the call
  // too), then `onEnd` once. They are called on the thread that pushes, one call at a time.
  void read(std::function<void(std::string_view)> onData, std::function<void()> onEnd) override;

 private:
  void deliver(std::unique_lock<std::mutex> lock);

  std::mutex mutex_;
  std::deque<std::string> blocks_;
  bool ended_ = false;
  bool endDelivered_ = false;
  bool delivering_ = false;  // one thread at a time runs the callbacks, so order holds
  std::function<void(std::string_view)> onData_;
  std::function<void()> onEnd_;
};

}  // namespace computers
