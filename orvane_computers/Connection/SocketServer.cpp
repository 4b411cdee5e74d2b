#include "orvane_computers/Connection/SocketServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
//
// A request is usually one short line that has arrived by the time its connection is accepted,
// and one short reply: the socket is read, written and closed by plain calls, and joins the event
// loop (one registration) only when a read or a write would have to wait.
class SocketConnection final : public Connection,
                               public std::enable_shared_from_this<SocketConnection> {
 public:
  // `fd` is a non-blocking accepted socket, which the connection owns.
  SocketConnection(asio::any_io_executor strand, int fd)
      : socket_(strand), fd_(fd), roomTimer_(strand) {}

  ~SocketConnection() override {
    if (!registered_ && fd_ >= 0)
      ::close(fd_);
  }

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

  asio::any_io_executor executor() { return socket_.get_executor(); }
  bool closed() const { return closed_; }

  // Reads what the client has sent, waiting for it when there is nothing yet. Only on the strand.
  asio::awaitable<size_t> read(char* buffer, size_t size, std::error_code& error) {
    if (!registered_) {
      ssize_t count = ::recv(fd_, buffer, size, 0);
      if (count > 0)
        co_return static_cast<size_t>(count);
      if (count == 0) {
        error = asio::error::eof;
        co_return 0;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        error = std::error_code(errno, std::system_category());
        co_return 0;
      }
      if (!joinEventLoop(error))
        co_return 0;
    }
    co_return co_await socket_.async_read_some(asio::buffer(buffer, size),
                                               asio::redirect_error(asio::use_awaitable, error));
  }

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

  // Hands the socket to the event loop, from then on the only one reading and writing it.
  bool joinEventLoop(std::error_code& error) {
    if (registered_)
      return true;
    socket_.assign(stream_protocol(), fd_, error);
    if (error)
      return false;
    registered_ = true;
    return true;
  }

  void enqueue(Outgoing outgoing) {
    if (!closed_ && !queue_.empty() &&
        queuedBytes_ + outgoing.bytes.size() > writeQueueLimitBytes) {
      closeNow();
    }
    if (closed_) {
      refuse(outgoing);
      return;
    }
    queuedBytes_ += outgoing.bytes.size();
    queue_.push_back(std::move(outgoing));
    if (!writing_)
      writeNext();
  }

  void writeNext() {
    while (!queue_.empty() && !closed_) {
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
      if (!writeAtOnce())
        continue;
      writing_ = true;
      asio::async_write(socket_, asio::buffer(queue_.front().bytes),
                        [self = shared_from_this()](std::error_code error, size_t) {
                          self->writing_ = false;
                          self->finishFront(error);
                          self->writeNext();
                        });
      return;
    }
    writing_ = false;
  }

  // Sends the front of the queue by plain calls, as nothing else writes meanwhile. False when it
  // is finished with (sent whole or failed); true when the rest has to wait for room, the socket
  // then being in the event loop.
  bool writeAtOnce() {
    std::string& bytes = queue_.front().bytes;
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t count = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count >= 0) {
        sent += static_cast<size_t>(count);
      } else if (errno != EINTR) {
        break;
      }
    }
    if (sent == bytes.size()) {
      finishFront({});
      return false;
    }
    std::error_code error;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = std::error_code(errno, std::system_category());
    } else if (joinEventLoop(error)) {
      queuedBytes_ -= sent;
      bytes.erase(0, sent);
      return true;
    }
    finishFront(error);
    return false;
  }

  void finishFront(std::error_code error) {
    Outgoing written = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= written.bytes.size();
    if (written.done)
      written.done(error);
  }

  void shut() {
    if (closed_)
      return;
    closed_ = true;
    roomTimer_.cancel();
    // A close ends the connection in both directions; nothing else holds the descriptor.
    std::error_code ignored;
    if (registered_)
      socket_.close(ignored);
    else
      ::close(fd_);
    fd_ = -1;
  }

  void failQueued() {
    // The write in flight, if any, stays: it completes with an error by itself.
    size_t keep = writing_ && !queue_.empty() ? 1 : 0;
    std::deque<Outgoing> dropped(std::make_move_iterator(queue_.begin() + keep),
                                 std::make_move_iterator(queue_.end()));
    queue_.erase(queue_.begin() + keep, queue_.end());
    for (Outgoing& outgoing : dropped) {
      queuedBytes_ -= outgoing.bytes.size();
      refuse(outgoing);
    }
  }

  // Answers a write or close that comes after the connection closed: a close has nothing left to
  // do, a write was not sent.
  static void refuse(Outgoing& outgoing) {
    if (outgoing.done) {
      outgoing.done(outgoing.close ? std::error_code()
                                   : make_error_code(asio::error::not_connected));
    }
  }

  stream_protocol::socket socket_;
  int fd_;
  bool registered_ = false;
  std::deque<Outgoing> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  asio::steady_timer roomTimer_;
  bool roomSignalled_ = false;
};

// A folder of mode 0700 made beside the socket's path, where the socket is bound before anyone
// else can reach it; removed, with anything left in it, when it goes.
class PrivateSocketFolder {
 public:
  explicit PrivateSocketFolder(const std::filesystem::path& socketPath) {
    std::filesystem::path parent = socketPath.parent_path();
    folder_ = (parent.empty() ? std::filesystem::path(".") : parent) /
              ("." + socketPath.filename().string() + ".XXXXXX");
    std::string name = folder_.string();
    if (::mkdtemp(name.data()) == nullptr)
      throw std::system_error(errno, std::generic_category());
    folder_ = name;
    descriptor_ = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) {
      int error = errno;
      ::rmdir(name.c_str());
      throw std::system_error(error, std::generic_category());
    }
  }

  ~PrivateSocketFolder() {
    ::unlinkat(descriptor_, socketName, 0);
    ::close(descriptor_);
    ::rmdir(folder_.c_str());
  }
  PrivateSocketFolder(const PrivateSocketFolder&) = delete;
  PrivateSocketFolder& operator=(const PrivateSocketFolder&) = delete;

  // Where to bind: through the folder's descriptor, so the address stays short however deep
  // the folder lies.
  std::string socketAddress() const {
    return "/proc/self/fd/" + std::to_string(descriptor_) + "/" + socketName;
  }

  // Makes the bound socket owner-only and moves it to `path`, which must be free: anything there
  // stays, as a bind in place would leave it.
  void moveInto(const std::filesystem::path& path) {
    if (::fchmodat(descriptor_, socketName, 0600, 0) != 0)
      throw std::system_error(errno, std::generic_category());
    if (::renameat2(descriptor_, socketName, AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno == EEXIST ? EADDRINUSE : errno;
      throw std::system_error(error, std::generic_category());
    }
  }

 private:
  static constexpr const char* socketName = "socket";
  std::filesystem::path folder_;
  int descriptor_ = -1;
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
    size_t count = co_await connection->read(buffer.get(), size, error);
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
    if (handler->currentState() == ConnectionHandler::State::done && !connection->closed()) {
      // The reply of a quick request is queued on this strand by now and goes out first; only a
      // request still running needs the connection watched for the client going away.
      co_await asio::post(connection->executor(), asio::use_awaitable);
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

  void startReply(OperationRequest request) override {
    asio::co_spawn(executor, replyToRequest(std::move(request), computers, connection),
                   asio::detached);
  }

  void startExec(ExecRequest request, std::shared_ptr<StandardInputStream> standardInput) override {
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
    stream_protocol::endpoint endpoint(path.string());  // refuses a path too long for an address
    // Bound at its path, the socket would take the umask's mode, and until a chmod anyone could
    // connect and be served. So it is bound inside a private folder beside its path, made
    // owner-only there, and only then renamed into place, never replacing what is at the path.
    PrivateSocketFolder staging(path);
    stream_protocol::acceptor acceptor(executor);
    acceptor.open(endpoint.protocol());
    acceptor.bind(stream_protocol::endpoint(staging.socketAddress()));
    acceptor.listen(128);
    staging.moveInto(path);
    return acceptor;
  } catch (const std::system_error& error) {
    throw runtime::Error("bind " + path.string() + ": " + error.code().message());
  }
}

asio::awaitable<void> acceptConnections(stream_protocol::acceptor& acceptor,
                                        RequestTasksFactory makeTasks) {
  auto executor = acceptor.get_executor();
  std::error_code error;
  acceptor.non_blocking(true, error);
  for (;;) {
    // Every connection already waiting is taken in a row, each made non-blocking by the accept
    // itself; the event loop is asked only once none is left.
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      auto connection = std::make_shared<SocketConnection>(asio::make_strand(executor), fd);
      std::weak_ptr<SocketConnection> weak = connection;
      auto inputRoom = [weak] {
        if (auto connection = weak.lock())
          connection->signalRoom();
      };
      auto handler =
          std::make_shared<ConnectionHandler>(makeTasks(connection), connection, inputRoom);
      asio::co_spawn(connection->executor(), serveConnection(connection, handler), asio::detached);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED)
      continue;
    if (!acceptor.is_open())
      co_return;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      co_await acceptor.async_wait(stream_protocol::acceptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted || !acceptor.is_open())
        co_return;
      continue;
    }
    // Out of descriptors or memory: the clients already connected still need serving, and a
    // new one may fit once some have gone.
    std::cerr << "orvane-computers: accept: " << std::strerror(errno) << std::endl;
    asio::steady_timer pause(executor, std::chrono::milliseconds(100));
    co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
  }
}

std::shared_ptr<RequestTasks> makeServerTasks(asio::any_io_executor executor,
                                              std::shared_ptr<Computers> computers,
                                              std::shared_ptr<Connection> connection) {
  return std::make_shared<ServerTasks>(std::move(executor), std::move(computers),
                                       std::move(connection));
}

}  // namespace computers
