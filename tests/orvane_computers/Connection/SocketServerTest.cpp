/*
 * Runs the socket server on a real Unix socket in a temporary folder and talks to it as a client
 * would. The fixture starts the accept loop on four threads, and a factory decides which
 * RequestTasks object answers each connection. By default that is an echo for exec sessions with
 * standard input and the server's own tasks for the rest; other tests plug in tasks that write too
 * much, write after closing or never answer. Where a test needs the outcome of a write, the tasks
 * pass it out through static promises. The remaining tests look at the socket file itself: its
 * mode, how it appears and what it may replace.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "TestConnections.h"
#include "orvane_computers/Connection/Frame.h"
#include "orvane_computers/Connection/Reply.h"
#include "orvane_computers/Connection/SocketServer.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/UnixSocketClient.h"

using namespace computers;

namespace fs = std::filesystem;
using namespace std::string_literals;
using nlohmann::json;

namespace {

// Exec tasks that echo each standard-input block back as an output frame on the real socket,
// then send an exit frame holding the number of blocks: the socket path of an exec session
// without a computer behind it.
class EchoExecTasks : public RequestTasks {
 public:
  // The parameter is moved from first, so makeServerTasks has to be given this->connection. That
  // works because connection is declared before tasks and is therefore initialized first.
  EchoExecTasks(asio::any_io_executor executor, std::shared_ptr<Connection> connection)
      : connection(std::move(connection)),
        tasks(makeServerTasks(std::move(executor), nullptr, this->connection)) {}

  void startReply(OperationRequest request) override { tasks->startReply(std::move(request)); }

  void startExec(ExecRequest request, std::shared_ptr<StandardInputStream> standardInput) override {
    // Without standard input there is nothing to echo, so the server's own tasks take the request.
    if (!standardInput)
      return tasks->startExec(std::move(request), nullptr);
    // Written before reading starts, because blocks may be echoed as soon as it does and the
    // client expects the acknowledgement first.
    connection->write(std::string(execAcknowledgement));
    // The callbacks outlive this call, so the count lives on the heap and is shared by both. They
    // also hold the connection themselves instead of reaching it through this object.
    auto blocks = std::make_shared<int>(0);
    auto out = connection;
    readContinuously(
        *standardInput,
        [out, blocks](std::string block) {
          ++*blocks;
          out->write(encodeFrame(FrameType::standardOutput, block));
        },
        [out, blocks] {
          out->write(exitFrame(*blocks));
          out->close();
        });
  }

  std::shared_ptr<Connection> connection;
  std::shared_ptr<RequestTasks> tasks;
};

// Tasks that answer any ordinary request with writes around a close, recording how each ended.
class WritesAroundCloseTasks : public RequestTasks {
 public:
  explicit WritesAroundCloseTasks(std::shared_ptr<Connection> connection)
      : connection(std::move(connection)) {}
  void startReply(OperationRequest) override {
    // Queued before the close, so it has to be delivered; the write after the close has to fail
    // instead.
    connection->write("first\n", [](std::error_code error) { firstWrite.set_value(error); });
    connection->close([](std::error_code error) { closed.set_value(error); });
    connection->write("late\n", [](std::error_code error) { lateWrite.set_value(error); });
  }
  void startExec(ExecRequest, std::shared_ptr<StandardInputStream>) override {}

  // Static because the server's factory creates the tasks and the test never holds the object. A
  // promise takes one value only, so just one request per run may reach these tasks.
  static inline std::promise<std::error_code> firstWrite, closed, lateWrite;
  std::shared_ptr<Connection> connection;
};

// Tasks that answer any ordinary request with far more than a connection may keep waiting, and
// record the first write that fails.
class FloodTasks : public RequestTasks {
 public:
  static constexpr size_t blockBytes = 1u << 20;
  // Three times the queue limit, counted in blocks of 1 MiB, so the limit is reached long before
  // the loop ends if the client does not read.
  static constexpr size_t blocks = 3 * writeQueueLimitBytes / blockBytes;

  explicit FloodTasks(std::shared_ptr<Connection> connection) : connection(std::move(connection)) {}
  void startReply(OperationRequest) override {
    for (size_t block = 0; block < blocks; ++block) {
      connection->write(std::string(blockBytes, 'x'), [](std::error_code error) {
        // Every write after the first failure may fail too. The exchange lets only one of them set
        // the promise, as a second set_value would throw.
        if (error && !failed.exchange(true))
          firstFailure.set_value(error);
      });
    }
  }
  void startExec(ExecRequest, std::shared_ptr<StandardInputStream>) override {}

  static inline std::atomic<bool> failed = false;
  static inline std::promise<std::error_code> firstFailure;
  std::shared_ptr<Connection> connection;
};

// Tasks that answer any ordinary request with one reply far larger than a socket's buffer.
class LargeReplyTasks : public RequestTasks {
 public:
  explicit LargeReplyTasks(std::shared_ptr<Connection> connection)
      : connection(std::move(connection)) {}
  void startReply(OperationRequest) override {
    // Both calls return before the client has read anything, so the close has to wait for the
    // queued bytes.
    connection->write(std::string(replySize, 'x') + "\n");
    connection->close();
  }
  void startExec(ExecRequest, std::shared_ptr<StandardInputStream>) override {}

  static constexpr size_t replySize = 4 << 20;
  std::shared_ptr<Connection> connection;
};

// Tasks that keep an ordinary request running: they hand its connection to the test and never
// answer by themselves.
class HeldRequestTasks : public RequestTasks {
 public:
  explicit HeldRequestTasks(std::shared_ptr<Connection> connection)
      : connection(std::move(connection)) {}
  // The test gets its own reference to the connection and can still write to it after the client
  // has gone.
  void startReply(OperationRequest) override { held.set_value(connection); }
  void startExec(ExecRequest, std::shared_ptr<StandardInputStream>) override {}

  static inline std::promise<std::shared_ptr<Connection>> held;
  std::shared_ptr<Connection> connection;
};

// Holds the server and its folder for one test. The order of the members matters: folder is taken
// from temporary, and the acceptor is declared after the context so that it is destroyed before
// it.
class SocketServerTest : public testing::Test {
 protected:
  void SetUp() override { socketPath = folder / "orvane.sock"; }

  // Listening is set up on the calling thread, so a path that cannot be bound throws straight into
  // the test. Without a factory, connections get EchoExecTasks.
  void startServer(RequestTasksFactory factory = nullptr) {
    acceptor.emplace(listenOnSocket(context.get_executor(), socketPath));
    auto executor = context.get_executor();
    if (!factory) {
      factory = [executor](std::shared_ptr<Connection> connection) {
        return std::make_shared<EchoExecTasks>(executor, connection);
      };
    }
    // The accept loop is handed to the context before any thread runs it; run() returns at once
    // when there is no work, and the threads would be gone before the first client.
    asio::co_spawn(context, acceptConnections(*acceptor, factory), asio::detached);
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([this] { context.run(); });
  }

  void TearDown() override {
    if (acceptor)
      asio::post(context, [this] { acceptor->close(); });
    // The accept loop would keep run() waiting forever, so the context is stopped before the
    // threads are joined.
    context.stop();
    // The threads use the context, and destroying a std::thread that was not joined ends the
    // program, so all are joined before the members go.
    for (auto& thread : threads)
      thread.join();
  }

  // One request line and everything the server answers before closing.
  std::string exchange(const std::string& bytes) {
    UnixSocketClient client(socketPath);
    client.send(bytes);
    return client.readAll();
  }

  testsupport::TemporaryFolder temporary{"server-test"};
  const fs::path& folder = temporary.path();
  fs::path socketPath;
  asio::io_context context;
  // Empty until startServer, since a test may first put something at the path. A test that never
  // starts the server leaves it empty, which TearDown allows for.
  std::optional<asio::local::stream_protocol::acceptor> acceptor;
  std::vector<std::thread> threads;
};

// The comparison is with a whole object, so a reply with an additional field does not match.
json errorObject(int status, const std::string& message) {
  return json{{"ok", false}, {"status", status}, {"error", message}};
}

}  // namespace

TEST_F(SocketServerTest, PingIsAnsweredByteExactThenClosed) {
  startServer();
  EXPECT_EQ(exchange("{\"op\":\"ping\"}\n"), "{\"ok\":true,\"result\":{\"ok\":true}}\n");
  // The second line names an unknown operation, yet no error follows: the connection serves one
  // request and ignores the rest.
  EXPECT_EQ(exchange("{\"op\":\"ping\",\"extra\":1}\n{\"op\":\"nonsense\"}\n"),
            "{\"ok\":true,\"result\":{\"ok\":true}}\n");
}

TEST_F(SocketServerTest, ErrorLines) {
  startServer();
  struct Case {
    std::string request;
    json reply;
  };
  const Case cases[] = {
      {"\n", errorObject(400, "malformed request")},
      {"hello\n", errorObject(400, "malformed request")},
      {"{\"id\":\"x\"}\n", errorObject(400, "malformed request")},
      {"{\"op\":\"ping\",\"cpus\":\"2\"}\n", errorObject(400, "malformed request")},
      {"{\"op\":\"PING\"}\n", errorObject(400, "unknown op PING")},
      {"{\"op\":\"\"}\n", errorObject(400, "unknown op ")},
      {"{\"op\":\"a/b\"}\n", errorObject(400, "unknown op a/b")},
      {"{\"op\":\"exec\",\"id\":\"x\"}\n", errorObject(400, "exec needs id and argv")},
      {"{\"op\":\"exec\",\"id\":\"x\",\"argv\":[]}\n", errorObject(400, "exec needs id and argv")},
      {"{\"op\":\"exec\",\"argv\":[\"ls\"]}\n", errorObject(400, "exec needs id and argv")},
  };
  for (const Case& c : cases) {
    std::string reply = exchange(c.request);
    ASSERT_TRUE(reply.ends_with("\n")) << c.request;
    // The first line feed has to be the last byte, which shows that exactly one line was sent.
    EXPECT_EQ(reply.find('\n'), reply.size() - 1) << "more than one line: " << reply;
    EXPECT_EQ(json::parse(reply), c.reply) << c.request;
  }
  // Parsing turns \/ back into a slash, so the escaping can be seen only in the raw bytes.
  EXPECT_NE(exchange("{\"op\":\"a/b\"}\n").find("unknown op a\\/b"), std::string::npos);
}

TEST_F(SocketServerTest, RequestLineInManyWrites) {
  startServer();
  UnixSocketClient client(socketPath);
  for (char c : std::string("{\"op\":\"ping\"}\n")) {
    client.send(std::string(1, c));
    // The pause makes it likely that the server reads the line in many pieces rather than in one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(client.readAll(), "{\"ok\":true,\"result\":{\"ok\":true}}\n");
}

TEST_F(SocketServerTest, ExecStandardInputFramesSplitAcrossWrites) {
  startServer();
  UnixSocketClient client(socketPath);
  // The second frame carries a different type, but its bytes still arrive as standard input: the
  // type byte of a client's frame is not looked at. The empty frame ends the input.
  std::string frames = encodeFrame(FrameType::standardOutput, "hello\n") +
                       encodeFrame(FrameType::exitStatus, "wor") +
                       encodeFrame(FrameType::standardOutput, "");
  // The request and the first frame's header in one write, then the rest a few bytes at a time.
  std::string all = "{\"op\":\"exec\",\"id\":\"c\",\"argv\":[\"cat\"],\"stdin\":true}\n" + frames;
  // This takes in the line feed and three of the five header bytes, so the first write ends inside
  // a header.
  size_t first = all.find('\n') + 4;
  client.send(all.substr(0, first));
  // After the first write, 8 bytes of the first frame remain. Pieces of 3 do not divide that
  // evenly, so the third piece holds the end of one frame and the start of the next.
  for (size_t at = first; at < all.size(); at += 3) {
    client.send(all.substr(at, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(client.readLine(), "{\"ok\":true}");
  EXPECT_EQ(client.readFrame(), std::pair(1, "hello\n"s));
  EXPECT_EQ(client.readFrame(), std::pair(1, "wor"s));
  // Five header bytes and a four-byte status. The count is 2 because the empty frame marks the end
  // and is not passed on as a block.
  EXPECT_EQ(client.readExactly(9), exitFrame(2));
  EXPECT_TRUE(client.atEnd());
}

TEST_F(SocketServerTest, WritesAfterTheCloseFailAndNeverArrive) {
  startServer([](std::shared_ptr<Connection> connection) {
    return std::make_shared<WritesAroundCloseTasks>(connection);
  });
  EXPECT_EQ(exchange("{\"op\":\"list\"}\n"), "first\n");
  // An error_code converts to true only when it holds an error, so the first write and the close
  // succeeded and the late write did not.
  EXPECT_FALSE(WritesAroundCloseTasks::firstWrite.get_future().get());
  EXPECT_FALSE(WritesAroundCloseTasks::closed.get_future().get());
  EXPECT_TRUE(WritesAroundCloseTasks::lateWrite.get_future().get());
}

// A client that reads nothing while the service has ever more for it: the connection is closed
// once its queue is full, instead of the service holding everything.
TEST_F(SocketServerTest, AClientThatReadsNothingIsClosedAtTheQueueLimit) {
  startServer([](std::shared_ptr<Connection> connection) {
    return std::make_shared<FloodTasks>(connection);
  });
  UnixSocketClient client(socketPath);
  client.send("{\"op\":\"list\"}\n");
  auto failure = FloodTasks::firstFailure.get_future();
  // The time limit turns a server that queues everything into a failed test instead of one that
  // hangs.
  ASSERT_EQ(failure.wait_for(std::chrono::minutes(2)), std::future_status::ready)
      << "every block was queued for a client that reads nothing";
  EXPECT_EQ(failure.get(), asio::error::not_connected);
  // The client starts reading only now. It may still get what the socket had already taken, so the
  // size is checked to be less than the full amount, not zero.
  EXPECT_LT(client.readAll().size(), FloodTasks::blocks * FloodTasks::blockBytes);
}

TEST_F(SocketServerTest, HalfCloseClosesTheConnection) {
  startServer();
  UnixSocketClient client(socketPath);
  // There is no line feed, so this is not yet a request; when sending ends, the server closes
  // without answering.
  client.send("{\"op\":\"ping\"}");
  client.shutdownSending();
  EXPECT_EQ(client.readAll(), "");
}

TEST_F(SocketServerTest, LargeReplyWaitsForTheClientToRead) {
  startServer([](std::shared_ptr<Connection> connection) {
    return std::make_shared<LargeReplyTasks>(connection);
  });
  UnixSocketClient client(socketPath);
  client.send("{\"op\":\"list\"}\n");
  // The server's first send fills the socket; the rest waits until the client reads.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string reply = client.readAll();
  EXPECT_EQ(reply.size(), LargeReplyTasks::replySize + 1);
  // The first byte that is no x stands right after all 4194304 of them, so nothing was lost or put
  // in between while the server waited.
  EXPECT_EQ(reply.find_first_not_of('x'), LargeReplyTasks::replySize);
}

TEST_F(SocketServerTest, HalfCloseDuringARequestClosesTheConnection) {
  startServer([](std::shared_ptr<Connection> connection) {
    return std::make_shared<HeldRequestTasks>(connection);
  });
  UnixSocketClient client(socketPath);
  client.send("{\"op\":\"list\"}\n");
  // Waits until the request is running. Closing earlier could end the connection before the line
  // was handled, which is a different case.
  std::shared_ptr<Connection> held = HeldRequestTasks::held.get_future().get();
  client.shutdownSending();
  EXPECT_EQ(client.readAll(), "");
  std::promise<std::error_code> lateWrite;
  held->write("late\n", [&](std::error_code error) { lateWrite.set_value(error); });
  // Waiting here also keeps the promise alive until the callback, which refers to it, has run.
  EXPECT_TRUE(lateWrite.get_future().get());
}

// Each of the 32 threads opens a new connection for each of its 20 rounds, so connections come and
// go on all server threads at once. Only exact replies are counted, and the total has to be 640.
TEST_F(SocketServerTest, ManyClientsAtOnce) {
  startServer();
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < 32; ++i) {
    clients.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        if (exchange("{\"op\":\"ping\"}\n") == "{\"ok\":true,\"result\":{\"ok\":true}}\n")
          ++good;
      }
    });
  }
  for (auto& client : clients)
    client.join();
  EXPECT_EQ(good, 32 * 20);
}

TEST_F(SocketServerTest, StaleSocketIsReplacedAndOwnerOnly) {
  {
    // This context is never run; it is needed only to create the socket file.
    asio::io_context other;
    auto old = listenOnSocket(other.get_executor(), socketPath);
    old.close();  // the file stays behind, as after a crash
  }
  // Makes sure there is an old socket to replace, as the test would otherwise pass without showing
  // anything.
  ASSERT_TRUE(fs::is_socket(fs::symlink_status(socketPath)));
  startServer();
  struct stat info;
  ASSERT_EQ(stat(socketPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(exchange("{\"op\":\"ping\"}\n"), "{\"ok\":true,\"result\":{\"ok\":true}}\n");
}

// Nobody but the owner can connect at any moment, even under umask 000: the socket never comes
// into being at its path (no IN_CREATE there), it is moved in already owner-only, and the only
// other thing made beside it is a private folder that is gone again.
TEST_F(SocketServerTest, TheSocketIsOwnerOnlyFromTheMomentItAppearsEvenUnderUmask000) {
  // Non-blocking, so the read loop below ends once the waiting events are used up instead of
  // waiting for more.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB), 0);
  // The mask belongs to the whole process. With 0 it removes no permission bits, so the owner-only
  // mode has to come from the server, and the old mask is put back on both ways out.
  mode_t saved = umask(0);
  try {
    startServer();
  } catch (...) {
    umask(saved);
    throw;
  }
  umask(saved);

  std::vector<std::string> events;
  // The alignment is needed because the buffer is read through inotify_event pointers. One read
  // can return several events.
  alignas(inotify_event) char buffer[4096];
  for (ssize_t length; (length = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + length;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      std::string name = event->len > 0 ? event->name : "";
      // Anything but a move at the socket's own name is recorded as a change in place, including a
      // later chmod, which IN_ATTRIB reports. Of the other names only new files are recorded; a
      // new folder is let through.
      if (name == socketPath.filename())
        events.push_back(event->mask & IN_MOVED_TO ? "moved in" : "created or changed in place");
      else if ((event->mask & IN_CREATE) && !(event->mask & IN_ISDIR))
        events.push_back("other file " + name);
      // Events vary in length: len counts the name with its padding and is 0 when there is no
      // name.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(events, std::vector<std::string>{"moved in"});
  struct stat info {};
  // lstat does not follow links, so a symbolic link to a socket would fail the check below.
  ASSERT_EQ(lstat(socketPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{socketPath.filename()});
  EXPECT_EQ(exchange("{\"op\":\"ping\"}\n"), "{\"ok\":true,\"result\":{\"ok\":true}}\n");
}

TEST_F(SocketServerTest, AnythingElseAtThePathStaysAndBindFails) {
  fs::path file = folder / "file";
  std::ofstream(file) << "keep me";
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "elsewhere", folder / "link");
  // In turn: a regular file, a folder, a link whose target does not exist, a path in a missing
  // folder, and a name of 120 characters, more than the 108 bytes Linux allows for a socket path.
  for (fs::path path : {file, folder / "dir", folder / "link", folder / "missing" / "x.sock",
                        folder / std::string(120, 'n')}) {
    asio::io_context other;
    try {
      listenOnSocket(other.get_executor(), path);
      ADD_FAILURE() << "bound " << path;
    } catch (const std::exception& error) {
      // The message has to name the path, so whoever starts the service can see which one was
      // refused.
      EXPECT_TRUE(std::string(error.what()).starts_with("bind " + path.string() + ": "))
          << error.what();
    }
  }
  // Failing is not enough: what stood at each path must also be untouched, down to the file's
  // content.
  std::ifstream in(file);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
  EXPECT_TRUE(fs::is_directory(folder / "dir"));
  EXPECT_TRUE(fs::is_symlink(folder / "link"));
}

// A line that never ends is refused once it passes the limit, while the client is still sending:
// the malformed reply arrives, then the close, and the rest is never held.
TEST_F(SocketServerTest, EndlessRequestLineIsRefused) {
  startServer();
  UnixSocketClient client(socketPath);
  // Sends up to 4 MiB from a second thread while the test reads, so the reply can be taken in
  // before sending is over. The exception is caught inside the thread, since one that escaped
  // would end the program.
  std::thread sender([&] {
    const std::string piece(64 * 1024, 'a');
    try {
      for (int i = 0; i < 64; ++i)
        client.send(piece);  // stops with a failure once the server has closed
    } catch (const std::runtime_error&) {
    }
  });
  std::string reply = client.readAll();
  // Joined before the reply is parsed: if parsing threw with the thread still joinable, its
  // destructor would end the program.
  sender.join();
  EXPECT_EQ(json::parse(reply), errorObject(400, "malformed request"));
}
