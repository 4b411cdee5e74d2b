#include "orvane_computers/Connection/StandardInputStream.h"

namespace computers {

void StandardInputStream::push(std::string block) {
  std::unique_lock lock(mutex_);
  if (ended_)
    return;
  blocks_.push_back(std::move(block));
  deliver(std::move(lock));
}

void StandardInputStream::finish() {
  std::unique_lock lock(mutex_);
  ended_ = true;
  deliver(std::move(lock));
}

void StandardInputStream::read(std::function<void(std::string_view)> onData,
                               std::function<void()> onEnd) {
  std::unique_lock lock(mutex_);
  onData_ = std::move(onData);
  onEnd_ = std::move(onEnd);
  deliver(std::move(lock));
}

void StandardInputStream::deliver(std::unique_lock<std::mutex> lock) {
  if (delivering_ || !onData_)
    return;
  delivering_ = true;
  // The callbacks run without the lock so that they may take their time; blocks pushed meanwhile
  // are picked up by this loop.
  while (!blocks_.empty() || (ended_ && !endDelivered_)) {
    if (!blocks_.empty()) {
      std::string block = std::move(blocks_.front());
      blocks_.pop_front();
      lock.unlock();
      onData_(block);
      lock.lock();
    } else {
      endDelivered_ = true;
      lock.unlock();
      if (onEnd_)
        onEnd_();
      lock.lock();
    }
  }
  delivering_ = false;
}

}  // namespace computers
