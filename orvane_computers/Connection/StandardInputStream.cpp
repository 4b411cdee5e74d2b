/*
 * Matches queued blocks with one waiting read under a single mutex. Pushing, finishing and reading
 * each update the state, then hand their held lock to `answer`, which runs the callbacks on that
 * caller's thread.
 */
#include "orvane_computers/Connection/StandardInputStream.h"

namespace computers {

void StandardInputStream::push(std::string block) {
  std::unique_lock lock(mutex_);
  if (ended_ || block.empty())
    return;
  buffered_ += block.size();
  blocks_.push_back(std::move(block));
  answer(std::move(lock));
}

void StandardInputStream::finish() {
  std::unique_lock lock(mutex_);
  ended_ = true;
  answer(std::move(lock));
}

bool StandardInputStream::full() const {
  std::lock_guard lock(mutex_);
  return buffered_ >= capacity;
}

void StandardInputStream::read(size_t limit, std::function<void(std::string)> onData,
                               std::function<void()> onEnd) {
  std::unique_lock lock(mutex_);
  waiting_ = Read{limit, std::move(onData), std::move(onEnd)};
  answer(std::move(lock));
}

void StandardInputStream::answer(std::unique_lock<std::mutex> lock) {
  if (!waiting_ || (blocks_.empty() && !ended_))
    return;
  // The slot is emptied before the unlock, so a callback can read again and no other thread
  // answers this read twice.
  Read read = std::move(*waiting_);
  waiting_.reset();
  if (blocks_.empty()) {
    lock.unlock();
    read.onEnd();
    return;
  }
  // Many small frames from the client become one read, so the runtime sends them on in few
  // pieces.
  std::string bytes;
  // With a limit of 10, blocks of 6 and 8 bytes give 6 + 4 and leave `frontOffset_` at 4.
  while (!blocks_.empty() && bytes.size() < read.limit) {
    std::string& front = blocks_.front();
    size_t take = std::min(front.size() - frontOffset_, read.limit - bytes.size());
    bytes.append(front, frontOffset_, take);
    frontOffset_ += take;
    if (frontOffset_ == front.size()) {
      blocks_.pop_front();
      frontOffset_ = 0;
    }
  }
  // Only the read that drops below capacity signals: taking 10 bytes from capacity + 10 leaves the
  // stream full.
  bool wasFull = buffered_ >= capacity;
  buffered_ -= bytes.size();
  bool hasRoom = wasFull && buffered_ < capacity;
  lock.unlock();
  if (hasRoom && onRoom_)
    onRoom_();
  read.onData(std::move(bytes));
}

}  // namespace computers
