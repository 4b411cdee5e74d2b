#include "ManagerFixture.h"

#include <unistd.h>

#include <asio/detached.hpp>

using namespace computers;

void ManagerTest::SetUp() {
  root = folder.path();
  store = std::make_shared<standin::Store>(root);
  manager = std::make_shared<standin::Manager>(root);
  store->add("docker.io/library/plain:1", "sha256:plain");
  computers = Computers::create(io.get_executor(), root, store, manager,
                                {{aliasReference, sourceReference}});
}

void ManagerTest::TearDown() {
  // End every VM so that the exit watchers finish, then let them run out.
  manager->stopGate.open();
  manager->bootGate.open();
  manager->createGate.open();
  store->pullGate.open();
  for (const auto& container : manager->containers()) {
    container->waitGate.open();
    container->exit(0);
  }
  // An io_context that has run out of work stays stopped, and run_for() would then return at once
  // without running the remaining handlers.
  io.restart();
  io.run_for(std::chrono::seconds(5));
  computers.reset();
}

void ManagerTest::run(std::function<asio::awaitable<void>()> body) {
  bool finished = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr error) {
    failure = error;
    finished = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    if (!drainSignal) {
      io.run_one_for(std::chrono::milliseconds(20));
    } else if (io.poll_one() == 0) {
      // Cancelling makes the wait's handler ready, and clearing the pointer returns the loop to
      // normal pumping.
      drainSignal->cancel();
      drainSignal = nullptr;
    }
  }
  ASSERT_TRUE(finished) << "the test body did not finish";
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      FAIL() << "the test body failed: " << error.what();
    }
  }
}

asio::awaitable<void> ManagerTest::eventually(std::function<bool()> condition,
                                              const std::string& what) {
  // The lambda refers to this coroutine's own parameter, which lives in its frame until the inner
  // wait is over.
  co_await eventually([&condition]() -> asio::awaitable<bool> { co_return condition(); }, what);
}

asio::awaitable<void> ManagerTest::eventually(std::function<asio::awaitable<bool>()> condition,
                                              const std::string& what) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!co_await condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "timed out waiting for: " << what;
      co_return;
    }
    // Waiting on a timer gives the thread back to the io_context, so the handlers that make the
    // condition true can run.
    timer.expires_after(std::chrono::milliseconds(2));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<void> ManagerTest::drained() {
  // run() sees the signal and cancels it once a poll finds nothing ready.
  asio::steady_timer signal(io, asio::steady_timer::time_point::max());
  drainSignal = &signal;
  try {
    // The timer is set to the end of time, so cancellation is the expected way out and arrives as
    // an exception.
    co_await signal.async_wait(asio::use_awaitable);
  } catch (const asio::system_error&) {
  }
}

asio::awaitable<std::string> ManagerTest::createComputer(ComputerSpec request) {
  if (!request.image) {
    request.image = "docker.io/library/plain:1";
  }
  ComputerState state = co_await computers->createComputer(std::move(request));
  co_return state.record.id;
}
