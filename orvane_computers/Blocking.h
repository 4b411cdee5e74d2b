#pragma once

// Awaiting a blocking call (a VM boot, an ext4 build, a pull, a process's wait) from a coroutine
// without holding up an event-loop thread.

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace computers {

namespace blocking_detail {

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

}  // namespace blocking_detail

// Runs a blocking call on a thread of its own and resumes the awaiting coroutine on its own
// executor with the result or the exception. A thread per call, not a fixed pool: container
// waits block for a computer's whole run, and a pool would starve once enough computers run.
// (Not itself a coroutine: g++ 12 destroys a coroutine's by-value lambda parameter twice.)
template <typename Function>
auto runBlocking(Function function) {
  using Result = std::invoke_result_t<Function&>;
  if constexpr (std::is_void_v<Result>) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
        blocking_detail::BlockingCall<Function>{std::move(function)}, asio::use_awaitable);
  } else {
    return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
        blocking_detail::BlockingCall<Function>{std::move(function)}, asio::use_awaitable);
  }
}

}  // namespace computers
