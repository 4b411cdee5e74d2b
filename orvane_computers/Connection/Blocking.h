#pragma once

// Awaiting the container runtime's blocking calls (process start, wait, removal) from a request's
// task without holding up an event-loop thread.

#include <exception>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

// Runs `function` on a thread of its own and resumes the awaiting coroutine on its executor with
// the result or the exception. A thread per call rather than a pool: a command's wait lasts as
// long as the command, and a pool would run dry once enough commands run.
template <typename Function>
auto awaitBlocking(Function function) -> asio::awaitable<std::invoke_result_t<Function&>> {
  using Result = std::invoke_result_t<Function&>;
  using Value = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  std::optional<Value> value =
      co_await asio::async_initiate<decltype(asio::use_awaitable),
                                    void(std::exception_ptr, std::optional<Value>)>(
          [&function](auto handler) {
            auto work = asio::make_work_guard(asio::get_associated_executor(handler));
            std::thread([function = std::move(function), handler = std::move(handler),
                         work = std::move(work)]() mutable {
              std::exception_ptr error;
              std::optional<Value> result;
              try {
                if constexpr (std::is_void_v<Result>) {
                  function();
                  result = true;
                } else {
                  result = function();
                }
              } catch (...) {
                error = std::current_exception();
              }
              // The completion carries the work guard: once it has run, the context may run
              // out of work and go away while this thread is still winding down.
              auto executor = work.get_executor();
              asio::post(executor, [handler = std::move(handler), work = std::move(work), error,
                                    result = std::move(result)]() mutable {
                std::move(handler)(error, std::move(result));
              });
            }).detach();
          },
          asio::use_awaitable);
  if constexpr (!std::is_void_v<Result>)
    co_return std::move(*value);
}
