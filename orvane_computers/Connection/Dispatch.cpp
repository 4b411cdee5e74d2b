/*
 * Turns a decoded request into a call on the computers manager and sends the outcome back over the
 * connection. For an ordinary operation, replyToRequest awaits handleRequest, which picks the
 * `answer` overload for the variant's alternative and turns what it throws into an error reply.
 * runExec instead gives the manager streams that write to the connection, then sends the exit
 * frame and closes. These coroutines own their arguments, so the manager outlives the calls made
 * through its plain pointer.
 */
#include "orvane_computers/Connection/Dispatch.h"

#include <filesystem>
#include <map>
#include <system_error>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "orvane_computers/Computers.h"
#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/FrameWriter.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/ServiceError.h"

namespace computers {

namespace {

// A reply built from whatever an operation gives, so that an encoding failure is answered too.
template <typename Result>
std::string replyOf(const Result& result) {
  // Covers the encoding only: the awaited argument is evaluated before the call, so what the
  // manager throws is caught in handleRequest.
  try {
    return okReply(result);
  } catch (const std::exception& error) {
    return errorReply(error);
  }
}

// Every operation but ping needs the manager; one without is a wiring fault.
Computers& managerOf(Computers* computers) {
  if (!computers)
    throw std::logic_error("the request server has no computers manager");
  return *computers;
}

// The reply text of each operation.

asio::awaitable<std::string> answer(PingRequest, Computers*) {
  // Leaves the pointer alone, so ping answers even when it is null; its result is itself
  // {"ok":true}.
  co_return replyOf(std::map<std::string, bool>{{"ok", true}});
}

asio::awaitable<std::string> answer(ImageInspectRequest request, Computers* computers) {
  std::string digest = co_await managerOf(computers).resolveImage(std::move(request.ref));
  co_return replyOf(std::map<std::string, std::string>{{"id", digest}});
}

asio::awaitable<std::string> answer(ImageStatusRequest, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).imageStatus());
}

asio::awaitable<std::string> answer(ImageDownloadRequest, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).downloadImages());
}

asio::awaitable<std::string> answer(ImageLoadRequest request, Computers* computers) {
  // Like every relative path the service is given, the folder is taken from the working
  // directory.
  std::filesystem::path folder = std::filesystem::absolute(request.dir);
  co_return replyOf(co_await managerOf(computers).loadImages(folder));
}

asio::awaitable<std::string> answer(CreateRequest request, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).createComputer(std::move(request.spec)));
}

asio::awaitable<std::string> answer(StartRequest request, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).startComputer(std::move(request.id)));
}

asio::awaitable<std::string> answer(StopRequest request, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).stopComputer(std::move(request.id)));
}

// memoryBytes and cpus are optionals: one the client left out reaches the manager empty, distinct
// from zero.
asio::awaitable<std::string> answer(ResizeRequest request, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).resizeComputer(
      std::move(request.id), request.memoryBytes, request.cpus));
}

// The fixed result is built after the await, so a removal that throws yields an error reply
// instead.
asio::awaitable<std::string> answer(RemoveRequest request, Computers* computers) {
  co_await managerOf(computers).removeComputer(std::move(request.id), request.force);
  co_return replyOf(std::map<std::string, bool>{{"removed", true}});
}

asio::awaitable<std::string> answer(InspectRequest request, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).inspectComputer(std::move(request.id)));
}

asio::awaitable<std::string> answer(ListRequest, Computers* computers) {
  co_return replyOf(co_await managerOf(computers).listComputers());
}

// Starts a write or close of the connection through `start` and resumes once it has completed;
// a failure is thrown as std::system_error.
template <typename Start>
asio::awaitable<void> completionOf(Start start) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
      [&](auto handler) {
        // std::function needs a copyable callable and the handler can only be moved, so the lambda
        // shares it through a pointer.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        start([shared](std::error_code error) {
          // A completion may run on a thread of the connection's choosing; posting resumes the
          // coroutine on its own executor, not inside that callback.
          auto executor = asio::get_associated_executor(*shared);
          asio::post(executor, [shared, error] { std::move (*shared)(error); });
        });
      },
      asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::string> handleRequest(OperationRequest request,
                                           std::shared_ptr<Computers> computers) {
  try {
    // The operation is moved into the coroutine frame of `answer`, while `computers` stays in this
    // one and keeps the borrowed pointer valid until the await ends.
    co_return co_await std::visit(
        [&](auto& operation) { return answer(std::move(operation), computers.get()); }, request);
  } catch (const std::exception& error) {
    co_return errorReply(error);
  } catch (...) {
    co_return errorReply(std::current_exception());
  }
}

asio::awaitable<void> replyToRequest(OperationRequest request, std::shared_ptr<Computers> computers,
                                     std::shared_ptr<Connection> connection) {
  std::string reply = co_await handleRequest(std::move(request), std::move(computers));
  sendReplyAndClose(*connection, reply);
}

asio::awaitable<void> runExec(ExecRequest request, std::shared_ptr<Computers> computers,
                              std::shared_ptr<StandardInputStream> standardInput,
                              std::shared_ptr<Connection> connection) {
  std::exception_ptr failure;
  try {
    ExecStreams streams;
    // The handler makes a stream under this same condition; otherwise the member keeps its
    // default.
    if (request.stdin)
      streams.standardInput = standardInput;
    streams.standardOutput = std::make_shared<FrameWriter>(connection, FrameType::standardOutput);
    streams.standardError = std::make_shared<FrameWriter>(connection, FrameType::standardError);
    // Writes leave in call order, so the acknowledgement precedes every frame written after this
    // callback runs.
    streams.prepared = [connection] { connection->write(std::string(execAcknowledgement)); };
    int32_t status = co_await managerOf(computers.get())
                         .exec(std::move(request.id), std::move(request.spec), std::move(streams));
    // Awaited so that a failed write throws and takes the error path below instead of the ordinary
    // close.
    co_await completionOf([&](Connection::Completion done) {
      connection->write(exitFrame(status), std::move(done));
    });
    co_await completionOf([&](Connection::Completion done) { connection->close(std::move(done)); });
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  // Reached only from the catch, since a finished session has already returned.
  sendReplyAndClose(*connection, errorReply(failure));
}

}  // namespace computers
