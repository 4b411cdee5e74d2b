#pragma once

#include <deque>
#include <memory>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace computers {

// Coroutines on one strand waiting for an event that happens once. Used only on that strand.
class Waiters {
 public:
  asio::awaitable<void> wait(const asio::strand<asio::any_io_executor>& strand) {
    auto timer =
        std::make_shared<asio::steady_timer>(strand, asio::steady_timer::time_point::max());
    timers.push_back(timer);
    std::error_code ignored;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
  }
  // Wakes the longest waiter; false when nobody waits.
  bool wakeOne() {
    if (timers.empty()) {
      return false;
    }
    timers.front()->cancel();
    timers.pop_front();
    return true;
  }
  void wakeAll() {
    while (wakeOne()) {
    }
  }

 private:
  std::deque<std::shared_ptr<asio::steady_timer>> timers;
};

}  // namespace computers
