#include "orvane_computers/Connection/Dispatch.h"

#include <filesystem>
#include <map>
#include <system_error>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"
#include "orvane_computers/Connection/Blocking.h"
#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/FrameWriter.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/Connection/StreamReader.h"
#include "orvane_computers/HelperError.h"

namespace {

// A reply built from whatever an operation gives, so that an encoding failure is answered too.
template <typename Result>
std::string replyOf(const Result& result) {
  try {
    return okReply(result);
  } catch (const std::exception& error) {
    return errorReply(error);
  }
}

asio::awaitable<std::string> runOperation(const Request& request, Computers* computers) {
  const std::string& op = request.op;
  if (op == "ping")
    co_return replyOf(std::map<std::string, bool>{{"ok", true}});
  // Every other known operation needs the manager; one without is a wiring fault.
  auto manager = [&]() -> Computers& {
    if (!computers)
      throw std::logic_error("the request server has no computers manager");
    return *computers;
  };
  std::string id = request.id.value_or("");
  if (op == "image.inspect") {
    std::string digest = co_await manager().resolveImage(request.ref.value_or(""));
    co_return replyOf(std::map<std::string, std::string>{{"id", digest}});
  }
  if (op == "image.status")
    co_return replyOf(co_await manager().imageStatus());
  if (op == "image.download")
    co_return replyOf(co_await manager().downloadImages());
  if (op == "image.load") {
    // Like every relative path the service is given, the folder is taken from the working
    // directory; an absent one names the working directory itself.
    std::filesystem::path folder = std::filesystem::absolute(request.dir.value_or(""));
    co_return replyOf(co_await manager().loadImages(folder));
  }
  if (op == "create")
    co_return replyOf(co_await manager().createComputer(request));
  if (op == "start")
    co_return replyOf(co_await manager().startComputer(id));
  if (op == "stop")
    co_return replyOf(co_await manager().stopComputer(id));
  if (op == "resize") {
    co_return replyOf(co_await manager().resizeComputer(id, request.memoryBytes, request.cpus));
  }
  if (op == "remove") {
    co_await manager().removeComputer(id, request.force.value_or(false));
    co_return replyOf(std::map<std::string, bool>{{"removed", true}});
  }
  if (op == "inspect")
    co_return replyOf(co_await manager().inspectComputer(id));
  if (op == "list")
    co_return replyOf(co_await manager().listComputers());
  throw HelperError::unknownOp(op);
}

// Writes bytes and resumes once they are written; a failed write is thrown.
asio::awaitable<void> writeAndWait(Connection& connection, std::string bytes) {
  // A failed write or close is thrown as std::system_error by the awaitable.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [&](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        connection.write(std::move(bytes), [shared](std::error_code error) {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, error] { std::move (*shared)(error); });
        });
      },
      asio::use_awaitable);
}

asio::awaitable<void> closeAndWait(Connection& connection) {
  // A failed write or close is thrown as std::system_error by the awaitable.
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [&](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        connection.close([shared](std::error_code error) {
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, error] { std::move (*shared)(error); });
        });
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::string> handleRequest(Request request, std::shared_ptr<Computers> computers) {
  try {
    co_return co_await runOperation(request, computers.get());
  } catch (const std::exception& error) {
    co_return errorReply(error);
  } catch (...) {
    co_return errorReply(std::current_exception());
  }
}

asio::awaitable<void> replyToRequest(Request request, std::shared_ptr<Computers> computers,
                                     std::shared_ptr<Connection> connection) {
  std::string reply = co_await handleRequest(std::move(request), std::move(computers));
  sendReplyAndClose(*connection, reply);
}

void configureExecProcess(runtime::ProcessConfig& config, const std::vector<std::string>& argv,
                          const std::vector<std::string>& computerEnvironment,
                          const Request& request, const ComputerRecord& record,
                          const std::shared_ptr<StandardInputStream>& standardInput,
                          const std::shared_ptr<Connection>& connection) {
  config.arguments = argv;
  config.environment = Computers::mergeEnvironment(
      {computerEnvironment, request.env.value_or(std::vector<std::string>{})});
  config.workingDir = request.workingDir.value_or(record.workingDir);
  config.user = Computers::parseUser(record.user);
  if (request.stdin == true && standardInput) {
    config.standardInput = std::make_shared<StreamReader>(standardInput);
  }
  config.standardOutput = std::make_shared<FrameWriter>(connection, FrameType::standardOutput);
  config.standardError = std::make_shared<FrameWriter>(connection, FrameType::standardError);
}

asio::awaitable<void> runExec(Request request, std::shared_ptr<Computers> computers,
                              std::shared_ptr<StandardInputStream> standardInput,
                              std::shared_ptr<Connection> connection) {
  std::exception_ptr failure;
  std::shared_ptr<runtime::Process> process;
  try {
    if (!request.id || !request.argv || request.argv->empty()) {
      throw HelperError::execNeedsIdAndArgv();
    }
    if (!computers)
      throw std::logic_error("the request server has no computers manager");
    ExecTarget target = co_await computers->execTarget(*request.id);
    std::string processId = "exec-" + randomHexID().substr(0, 12);
    process = co_await awaitBlocking([&] {
      return target.container->createProcess(processId, [&](runtime::ProcessConfig& config) {
        configureExecProcess(config, *request.argv, target.environment, request, target.record,
                             standardInput, connection);
      });
    });
    connection->write(std::string(execAcknowledgement));
    co_await awaitBlocking([&] { process->start(); });
    int32_t code = co_await awaitBlocking([&] { return process->wait(); });
    // The process is over either way; a failure to forget it changes nothing for the client.
    try {
      co_await awaitBlocking([&] { process->remove(); });
    } catch (...) {
    }
    process.reset();
    co_await writeAndWait(*connection, exitFrame(code));
    co_await closeAndWait(*connection);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // A process whose start or wait failed would otherwise stay known to its container for the
  // computer's whole run.
  if (process) {
    try {
      co_await awaitBlocking([&] { process->remove(); });
    } catch (...) {
    }
  }
  sendReplyAndClose(*connection, errorReply(failure));
}
