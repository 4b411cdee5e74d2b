// orvane-computers-service: the service's modes of orvane-computers, which starts this program in
// its place with the same arguments. Keeps Linux computers, each in its own virtual machine, for
// the Orvane assistant. `load` imports images from a folder; `serve` answers requests on a
// Unix-domain socket until SIGTERM or SIGINT.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"
#include "orvane_computers/Connection/SocketServer.h"
#include "orvane_computers/ServiceError.h"

namespace computers {
namespace {

std::vector<std::string> arguments;

// The process's one manager: set once before any mode runs, only read afterwards.
std::shared_ptr<Computers> computers;

// Ends the process at once with everything written out. Running threads and computers' tasks
// are abandoned on purpose: shutdown has already stopped what needed stopping. The network and
// the machines' socket folder are the exception: _Exit runs no destructors, and a bridge network
// left alone would keep its bridge, taps, firewall table and DNS forwarder until the next start,
// while the folder, outside the root when the root's path is long, would stay for good.
[[noreturn]] void exitNow(int status) {
  if (computers) {
    computers->closeNetwork();
    computers->removeRunFolder();
  }
  std::fflush(nullptr);
  std::_Exit(status);
}

[[noreturn]] void exitWithUsageError(const std::string& message) {
  std::string line = "orvane-computers: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  exitNow(2);
}

[[noreturn]] void exitWithFailure(const std::exception_ptr& error) {
  std::string text = "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    text = messageOf(caught);
  } catch (...) {
  }
  text = "orvane-computers: " + text + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  exitNow(1);
}

// The value after the first "--<name>", taken verbatim; none when the option is absent or last.
std::optional<std::string> optionValue(const std::string& name) {
  std::string option = "--" + name;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == option) {
      if (i + 1 < arguments.size())
        return arguments[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string requiredOption(const std::string& name) {
  std::optional<std::string> value = optionValue(name);
  if (!value)
    exitWithUsageError("--" + name + " is required");
  return *value;
}

asio::awaitable<void> load() {
  std::filesystem::path folder = std::filesystem::absolute(requiredOption("dir"));
  std::vector<std::string> references = co_await computers->loadImages(folder);
  for (const std::string& reference : references)
    std::printf("loaded %s\n", reference.c_str());
  exitNow(0);
}

asio::awaitable<void> shutdown(std::filesystem::path socketPath) {
  co_await computers->stopAll();
  removeStaleSocket(socketPath);
  exitNow(0);
}

asio::awaitable<void> serve() {
  std::string socketPath = requiredOption("socket");
  auto executor = co_await asio::this_coro::executor;
  // The sockets and the request tasks have a thread of their own. Most requests never reach the
  // manager (a ping, a malformed line): on the shared pool, each of their handlers woke an idle
  // thread of it, and those wake-ups cost several times the work itself. The thread never
  // blocks: the manager's operations run on the pool and blocking calls on threads of their own.
  auto requestContext = std::make_shared<asio::io_context>(1);
  std::thread([requestContext] {
    auto work = asio::make_work_guard(*requestContext);
    requestContext->run();
  }).detach();
  auto requestExecutor = requestContext->get_executor();
  auto acceptor = listenOnSocket(requestExecutor, socketPath);
  std::printf("orvane-computers listening on %s\n", socketPath.c_str());

  // Every delivery starts its own shutdown; whichever ends first ends the process.
  auto signals = std::make_shared<asio::signal_set>(executor, SIGTERM, SIGINT);
  auto awaitSignals = [](std::shared_ptr<asio::signal_set> signals,
                         std::string socketPath) -> asio::awaitable<void> {
    for (;;) {
      co_await signals->async_wait(asio::use_awaitable);
      asio::co_spawn(signals->get_executor(), shutdown(socketPath), asio::detached);
    }
  };
  asio::co_spawn(executor, awaitSignals(signals, socketPath), asio::detached);

  auto makeTasks = [requestExecutor](std::shared_ptr<Connection> connection) {
    return makeServerTasks(requestExecutor, computers, std::move(connection));
  };
  co_await asio::co_spawn(requestExecutor, acceptConnections(acceptor, makeTasks),
                          asio::use_awaitable);
  exitNow(0);
}

asio::awaitable<void> runCommandLine() {
  auto executor = co_await asio::this_coro::executor;
  ComputersSettings settings;
  settings.root = std::filesystem::absolute(requiredOption("root"));
  settings.kernel = std::filesystem::absolute(requiredOption("kernel"));
  settings.initReference = optionValue("init").value_or(settings.initReference);
  settings.imageSources = {
      {localComputerImage, optionValue("computer-image").value_or(defaultComputerImage)}};
  computers = co_await Computers::open(executor, std::move(settings));

  std::string mode = arguments.size() > 1 ? arguments[1] : "";
  if (mode == "load") {
    co_await load();
  } else if (mode == "serve") {
    co_await serve();
  } else {
    exitWithUsageError("unknown command " + mode + "; use serve or load");
  }
}

}  // namespace
}  // namespace computers

int main(int argc, char** argv) {
  // Every blocking call runs on a thread of its own, and each new thread would take one of up
  // to eight allocator arenas per processor: a few live allocations left in each kept tens of MB
  // of them out of reach of a trim. The service's hot path is one thread; two arenas serve it.
  ::mallopt(M_ARENA_MAX, 2);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  computers::arguments.assign(argv, argv + argc);

  asio::io_context context;
  asio::co_spawn(context, computers::runCommandLine(), [](std::exception_ptr error) {
    if (error)
      computers::exitWithFailure(error);
  });
  // One pool of threads carries the manager's strand and its operations.
  unsigned threadCount = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < threadCount; ++i)
    threads.emplace_back([&context] { context.run(); });
  context.run();
  for (std::thread& thread : threads)
    thread.join();
  return 0;
}
