#include "orvane_computers/Connection/SocketServer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <iostream>

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "orvane_computers/Connection/Dispatch.h"
#include "runtime/Error.h"

namespace computers {

using asio::local::stream_protocol;

namespace {

// One accepted socket as a Connection. Writes and the close are queued on the connection's strand
// and carried out in call order, one at a time.
class SocketConnection final : public Connection,
                               public std::enable_shared_from_this<SocketConnection> {
 public:
  explicit SocketConnection(stream_protocol::socket socket)
      : socket_(std::move(socket)), roomTimer_(socket_.get_executor()) {}

  void write(std::string bytes, Completion done) override {
    asio::post(socket_.get_executor(), [self = shared_from_this(), bytes = std::move(bytes),
                                        done = std::move(done)]() mutable {
      self->enqueue({std::move(bytes), std::move(done), false});
    });
  }

  void close(Completion done) override {
    asio::post(socket_.get_executor(),
               [self = shared_from_this(), done = std::move(done)]() mutable {
                 self->enqueue({{}, std::move(done), true});
               });
  }

  // Closes at once, dropping what is queued. Only on the strand.
  void closeNow() {
    shut();
    failQueued();
  }

  stream_protocol::socket& socket() { return socket_; }
  bool closed() const { return closed_; }

  // Called from any thread when the command's standard input has room again.
  void signalRoom() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      self->roomSignalled_ = true;
      self->roomTimer_.cancel();
    });
  }

  // Waits on the strand until signalRoom or the close; a signal given before the wait counts.
  asio::awaitable<void> waitForRoom() {
    if (!roomSignalled_ && !closed_) {
      roomTimer_.expires_at(asio::steady_timer::time_point::max());
      std::error_code ignored;
      co_await roomTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    roomSignalled_ = false;
  }

 private:
  struct Outgoing {
    std::string bytes;
    Completion done;
    bool close;
  };

  void enqueue(Outgoing outgoing) {
    if (!closed_ && !queue_.empty() &&
        queuedBytes_ + outgoing.bytes.size() > writeQueueLimitBytes) {
      closeNow();
    }
    if (closed_) {
      if (outgoing.done) {
        outgoing.done(outgoing.close ? std::error_code()
                                     : make_error_code(asio::error::not_connected));
      }
      return;
    }
    queuedBytes_ += outgoing.bytes.size();
    queue_.push_back(std::move(outgoing));
    if (!writing_)
      writeNext();
  }

  void writeNext() {
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    if (queue_.front().close) {
      Completion done = std::move(queue_.front().done);
      queue_.pop_front();
      // Nothing is in flight any more: whatever was queued after the close fails.
      writing_ = false;
      shut();
      if (done)
        done({});
      failQueued();
      return;
    }
    asio::async_write(socket_, asio::buffer(queue_.front().bytes),
                      [self = shared_from_this()](std::error_code error, size_t) {
                        Outgoing written = std::move(self->queue_.front());
                        self->queue_.pop_front();
                        self->queuedBytes_ -= written.bytes.size();
                        if (written.done)
                          written.done(error);
                        self->writeNext();
                      });
  }

  void shut() {
    if (closed_)
      return;
    closed_ = true;
    roomTimer_.cancel();
    std::error_code ignored;
    socket_.shutdown(stream_protocol::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  void failQueued() {
    // The write in flight, if any, stays: it completes with an error by itself.
    size_t keep = writing_ && !queue_.empty() ? 1 : 0;
    std::deque<Outgoing> dropped(std::make_move_iterator(queue_.begin() + keep),
                                 std::make_move_iterator(queue_.end()));
    queue_.erase(queue_.begin() + keep, queue_.end());
    for (Outgoing& outgoing : dropped) {
      queuedBytes_ -= outgoing.bytes.size();
      if (outgoing.done) {
        outgoing.done(outgoing.close ? std::error_code()
                                     : make_error_code(asio::error::not_connected));
      }
    }
  }

  stream_protocol::socket socket_;
  std::deque<Outgoing> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  asio::steady_timer roomTimer_;
  bool roomSignalled_ = false;
};

constexpr size_t largeReadSize = 64 * 1024;

asio::awaitable<void> serveConnection(std::shared_ptr<SocketConnection> connection,
                                      std::shared_ptr<ConnectionHandler> handler) {
  // Most connections carry one short request line: they read into a small buffer, and only a
  // connection whose reads fill it (standard input streamed to an exec) moves up to 64 KiB.
  // Neither is zeroed: with a large buffer per connection, clearing it and handing its pages back
  // cost a busy server more than the rest of a ping.
  size_t size = 4096;
  auto buffer = std::make_unique_for_overwrite<char[]>(size);
  for (;;) {
    std::error_code error;
    size_t count = co_await connection->socket().async_read_some(
        asio::buffer(buffer.get(), size), asio::redirect_error(asio::use_awaitable, error));
    if (error)
      break;
    handler->dataReceived(std::string_view(buffer.get(), count));
    if (count == size && size < largeReadSize) {
      size = largeReadSize;
      buffer = std::make_unique_for_overwrite<char[]>(size);
    }
    // A command that does not read its input stops this reader, and so the client's sending.
    while (handler->readPaused() && !connection->closed()) {
      co_await connection->waitForRoom();
      handler->resumeInput();
    }
    if (connection->closed())
      break;
  }
  handler->connectionClosed();
  // A client that stops sending is gone as far as this server is concerned: the connection
  // never stays half-open.
  connection->closeNow();
}

class ServerTasks final : public RequestTasks {
 public:
  ServerTasks(asio::any_io_executor executor, std::shared_ptr<Computers> computers,
              std::shared_ptr<Connection> connection)
      : executor(std::move(executor)),
        computers(std::move(computers)),
        connection(std::move(connection)) {}

  void startReply(Request request) override {
    asio::co_spawn(executor, replyToRequest(std::move(request), computers, connection),
                   asio::detached);
  }

  void startExec(Request request, std::shared_ptr<StandardInputStream> standardInput) override {
    asio::co_spawn(executor,
                   runExec(std::move(request), computers, std::move(standardInput), connection),
                   asio::detached);
  }

 private:
  asio::any_io_executor executor;
  std::shared_ptr<Computers> computers;
  std::shared_ptr<Connection> connection;
};

}  // namespace

void removeStaleSocket(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
    ::unlink(path.c_str());
}

stream_protocol::acceptor listenOnSocket(asio::any_io_executor executor,
                                         const std::filesystem::path& path) {
  removeStaleSocket(path);
  try {
    stream_protocol::acceptor acceptor(executor);
    stream_protocol::endpoint endpoint(path.string());
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen(128);
    ::chmod(path.c_str(), 0600);
    return acceptor;
  } catch (const std::system_error& error) {
    throw runtime::Error("bind " + path.string() + ": " + error.code().message());
  }
}

asio::awaitable<void> acceptConnections(stream_protocol::acceptor& acceptor,
                                        RequestTasksFactory makeTasks) {
  auto executor = acceptor.get_executor();
  for (;;) {
    std::error_code error;
    stream_protocol::socket socket = co_await acceptor.async_accept(
        asio::make_strand(executor), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::operation_aborted || !acceptor.is_open())
      co_return;
    if (error) {
      // Out of descriptors or memory: the clients already connected still need serving, and a
      // new one may fit once some have gone.
      std::cerr << "orvane-computers: accept: " << error.message() << std::endl;
      asio::steady_timer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
      continue;
    }
    auto connection = std::make_shared<SocketConnection>(std::move(socket));
    std::weak_ptr<SocketConnection> weak = connection;
    auto inputRoom = [weak] {
      if (auto connection = weak.lock())
        connection->signalRoom();
    };
    auto handler =
        std::make_shared<ConnectionHandler>(makeTasks(connection), connection, inputRoom);
    asio::co_spawn(connection->socket().get_executor(), serveConnection(connection, handler),
                   asio::detached);
  }
}

std::shared_ptr<RequestTasks> makeServerTasks(asio::any_io_executor executor,
                                              std::shared_ptr<Computers> computers,
                                              std::shared_ptr<Connection> connection) {
  return std::make_shared<ServerTasks>(std::move(executor), std::move(computers),
                                       std::move(connection));
}

}  // namespace computers
