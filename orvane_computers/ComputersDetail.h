#pragma once

// Pieces the Computers sources share and nobody else needs.

#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"

namespace computers_detail {

// Posts a blocking call's completion, handing it the work guard. The calling thread keeps
// nothing of the executor afterwards: once the completion has run, the context may run out of
// work and be destroyed while that thread is still winding down.
template <typename Work, typename Completion>
void finish(Work work, Completion completion) {
  auto executor = work.get_executor();
  asio::post(executor, [work = std::move(work), completion = std::move(completion)]() mutable {
    std::move(completion)();
  });
}

// The initiation behind runBlocking: the call's thread posts the outcome to the awaiter's
// executor, whose work guard keeps it running meanwhile.
template <typename Function>
struct BlockingCall {
  using Result = std::invoke_result_t<Function&>;
  Function function;

  template <typename Handler>
  void operator()(Handler handler) {
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    std::thread([function = std::move(function), handler = std::move(handler),
                 work = std::move(work)]() mutable {
      std::exception_ptr error;
      if constexpr (std::is_void_v<Result>) {
        try {
          function();
        } catch (...) {
          error = std::current_exception();
        }
        finish(std::move(work),
               [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      } else {
        Result result{};
        try {
          result = function();
        } catch (...) {
          error = std::current_exception();
        }
        finish(std::move(work),
               [handler = std::move(handler), error, result = std::move(result)]() mutable {
                 std::move(handler)(error, std::move(result));
               });
      }
    }).detach();
  }
};

// Runs a blocking call on a thread of its own and resumes the awaiting coroutine on its own
// executor with the result or the exception. A thread per call, not a fixed pool: container
// waits block for a computer's whole run, and a pool would starve once enough computers run.
// (Not itself a coroutine: g++ 12 destroys a coroutine's by-value lambda parameter twice.)
template <typename Function>
auto runBlocking(Function function) {
  using Result = std::invoke_result_t<Function&>;
  if constexpr (std::is_void_v<Result>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        BlockingCall<Function>{std::move(function)}, asio::use_awaitable);
  } else {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
        BlockingCall<Function>{std::move(function)}, asio::use_awaitable);
  }
}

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

// The text a client sees for an error of the runtime or the file system.
std::string errorText(const std::exception_ptr& error);

// Creates a folder and its missing parents. Throws runtime::Error.
void createFolder(const std::filesystem::path& folder);

// Fails a start whose sizes the virtual machine cannot take, before anything is made.
void checkResources(int64_t cpus, uint64_t memoryBytes);

}  // namespace computers_detail

// One download of a source image, shared by every caller that waits for it.
struct Computers::Download {
  bool finished = false;
  std::exception_ptr error;  // set when the pull or the tagging failed
  computers_detail::Waiters waiters;
};

// Operations on one computer run one at a time; the next waits here.
struct Computers::ComputerLock {
  computers_detail::Waiters waiters;
};

// Holds the lock of one computer until it goes out of scope; it then passes to the next waiter.
class Computers::LockGuard {
 public:
  LockGuard(Computers* owner, std::string id) : owner(owner), id(std::move(id)) {}
  LockGuard(LockGuard&& other) noexcept
      : owner(std::exchange(other.owner, nullptr)), id(std::move(other.id)) {}
  LockGuard& operator=(LockGuard&&) = delete;
  ~LockGuard() {
    if (owner != nullptr) {
      owner->unlockComputer(id);
    }
  }

 private:
  Computers* owner;
  std::string id;
};
