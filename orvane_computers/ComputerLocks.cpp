#include "orvane_computers/ComputerLocks.h"

namespace computers {

asio::awaitable<ComputerLocks::Guard> ComputerLocks::lock(const std::string& id) {
  auto& waiters = held[id];
  if (!waiters) {
    waiters = std::make_shared<Waiters>();
    co_return Guard(this, id);
  }
  auto queue = waiters;
  co_await queue->wait(strand);
  // The lock was handed over by the one who released it.
  co_return Guard(this, id);
}

void ComputerLocks::unlock(const std::string& id) {
  auto entry = held.find(id);
  if (entry != held.end() && !entry->second->wakeOne()) {
    held.erase(entry);
  }
}

}  // namespace computers
