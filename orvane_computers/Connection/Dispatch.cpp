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
#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/FrameWriter.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/HelperError.h"

namespace computers {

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
    // directory. An empty path names no folder at all.
    if (request.dir.value_or("").empty())
      throw HelperError(400, "image.load needs dir, the folder of an OCI image layout");
    std::filesystem::path folder = std::filesystem::absolute(*request.dir);
    co_return replyOf(co_await manager().loadImages(folder));
  }
  if (op == "create") {
    ComputerSpec spec = computerSpecOf(request);
    co_return replyOf(co_await manager().createComputer(std::move(spec)));
  }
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

ComputerSpec computerSpecOf(const Request& request) {
  ComputerSpec spec;
  spec.image = request.image;
  spec.name = request.name.value_or("");
  spec.labels = request.labels.value_or(std::map<std::string, std::string>{});
  spec.env = request.env.value_or(std::vector<std::string>{});
  spec.user = request.user.value_or("");
  spec.workingDir = request.workingDir.value_or("/");
  spec.cmd = request.cmd;
  spec.binds = request.binds.value_or(std::vector<std::string>{});
  spec.memoryBytes = request.memoryBytes;
  spec.cpus = request.cpus;
  spec.meta = request.meta;
  return spec;
}

ExecSpec execSpecOf(const Request& request) {
  ExecSpec spec;
  spec.argv = request.argv.value_or(std::vector<std::string>{});
  spec.env = request.env.value_or(std::vector<std::string>{});
  spec.workingDir = request.workingDir;
  return spec;
}

asio::awaitable<void> runExec(Request request, std::shared_ptr<Computers> computers,
                              std::shared_ptr<StandardInputStream> standardInput,
                              std::shared_ptr<Connection> connection) {
  std::exception_ptr failure;
  try {
    if (!request.id || !request.argv || request.argv->empty()) {
      throw HelperError::execNeedsIdAndArgv();
    }
    if (!computers)
      throw std::logic_error("the request server has no computers manager");
    ExecStreams streams;
    if (request.stdin == true)
      streams.standardInput = standardInput;
    streams.standardOutput = std::make_shared<FrameWriter>(connection, FrameType::standardOutput);
    streams.standardError = std::make_shared<FrameWriter>(connection, FrameType::standardError);
    streams.prepared = [connection] { connection->write(std::string(execAcknowledgement)); };
    ExecSpec spec = execSpecOf(request);
    int32_t status = co_await computers->exec(*request.id, std::move(spec), std::move(streams));
    co_await writeAndWait(*connection, exitFrame(status));
    co_await closeAndWait(*connection);
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  sendReplyAndClose(*connection, errorReply(failure));
}

}  // namespace computers
