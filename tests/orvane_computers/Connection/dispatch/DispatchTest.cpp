#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "ExecStandIn.h"
#include "orvane_computers/Computers.h"
#include "orvane_computers/Connection/Dispatch.h"
#include "orvane_computers/Connection/Frame.h"
#include "tests/orvane_computers/Connection/TestConnections.h"
#include "tests/support/TemporaryFolder.h"

using namespace computers;

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;

namespace {

// `std::get` throws when the line decodes to the other kind of request, so a mistyped line fails
// the test instead of running as something else.
OperationRequest operationOf(const std::string& line) {
  return std::get<OperationRequest>(decodeRequest(line));
}

ExecRequest execOf(const std::string& line) {
  return std::get<ExecRequest>(decodeRequest(line));
}

// Owns the context, the threads that serve it and the computers under test. Release order matters:
// the computers stop while the threads still run, then the work guard goes, then the threads are
// joined.
class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    root = folder.path();
    // The threads start before there is anything to do; the work guard, built with the fixture,
    // keeps `run()` from returning at once.
    for (int i = 0; i < 2; ++i)
      threads.emplace_back([this] { context.run(); });
    computers = Computers::create(context.get_executor(), root, std::make_shared<standin::Store>(),
                                  std::make_shared<standin::Manager>(record), {});
  }

  void TearDown() override {
    // `computers` is still null if SetUp failed before assigning it. Stopping needs the context's
    // threads, so it comes before the guard is released.
    if (computers)
      run(computers->stopAll());
    computers.reset();
    // Let the context run out of work rather than stop it: the manager's blocking calls still
    // hand their completions to it, and a context destroyed under them corrupts the next test.
    work.reset();
    // Each `run()` returns once no work is left. A thread still joinable when destroyed would
    // terminate the whole program.
    for (auto& thread : threads)
      thread.join();
  }

  template <typename T>
  T run(asio::awaitable<T> operation) {
    // `get()` blocks the calling thread until the coroutine ends and rethrows whatever it threw,
    // so a failure in the operation surfaces in the test that started it.
    return asio::co_spawn(context, std::move(operation), asio::use_future).get();
  }
  void run(asio::awaitable<void> operation) {
    asio::co_spawn(context, std::move(operation), asio::use_future).get();
  }

  json reply(const std::string& line) {
    // Parsing first makes comparisons independent of key order, and a reply that is not JSON
    // throws here.
    return json::parse(run(handleRequest(operationOf(line), computers)));
  }

  // A started computer named `name`, created with an environment and a user.
  std::string startedComputer(const std::string& name) {
    ComputerSpec create;
    create.image = "img";
    create.name = name;
    // ExecProcessSettings relies on these values: it overrides `B` and expects the user and
    // working directory to reach the process.
    create.env = std::vector<std::string>{"A=computer", "B=computer"};
    create.user = "1000:100";
    create.workingDir = "/home/u";
    std::string id = run(computers->createComputer(create)).record.id;
    run(computers->startComputer(id));
    return id;
  }

  // Runs one exec session to its end and gives what the connection carried.
  std::shared_ptr<RecordingConnection> exec(const std::string& line,
                                            std::shared_ptr<StandardInputStream> input = nullptr) {
    auto connection = std::make_shared<RecordingConnection>();
    // The session is over when this returns, so callers read `sent` without taking the
    // connection's mutex. Whatever the outcome, the session must have closed the connection.
    run(runExec(execOf(line), computers, input, connection));
    EXPECT_TRUE(connection->closed);
    return connection;
  }

  testsupport::TemporaryFolder folder{"dispatch-test"};
  fs::path root;
  asio::io_context context;
  // Declared after `context` because it is built from the context's executor.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      context.get_executor()};
  std::vector<std::thread> threads;
  std::shared_ptr<standin::Record> record = std::make_shared<standin::Record>();
  std::shared_ptr<Computers> computers;
};

json error(int status, const std::string& message) {
  return json{{"ok", false}, {"status", status}, {"error", message}};
}

std::string frame(FrameType type, std::string_view payload) {
  return encodeFrame(type, payload);
}

}  // namespace

// The steps build on each other: the computer created here is started, refused removal while
// running, resized, and finally removed by force.
TEST_F(Dispatch, OrdinaryOperations) {
  // These two compare the raw text, which pins key order and spacing as well as content.
  EXPECT_EQ(run(handleRequest(operationOf(R"({"op":"list"})"), computers)),
            R"({"ok":true,"result":[]})");
  EXPECT_EQ(run(handleRequest(operationOf(R"({"op":"ping"})"), computers)),
            R"({"ok":true,"result":{"ok":true}})");
  for (const char* op : {"start", "stop", "resize", "remove", "inspect"}) {
    // The line has no id, so the reference is empty and the message ends in a space.
    EXPECT_EQ(reply("{\"op\":\""s + op + "\"}"), error(404, "no such computer ")) << op;
  }
  EXPECT_EQ(reply(R"({"op":"create"})"), error(400, "image is required"));

  json created = reply(R"({"op":"create","image":"a/b","name":"one","memoryBytes":1073741824})");
  ASSERT_EQ(created["ok"], true) << created;
  std::string id = created["result"]["record"]["id"];
  EXPECT_EQ(created["result"]["running"], false);
  EXPECT_EQ(reply(R"({"op":"image.inspect","ref":"x/y"})"),
            json::parse(R"({"ok":true,"result":{"id":"sha256:)" + std::string(64, '1') + "\"}}"));
  EXPECT_EQ(reply(R"({"op":"start","id":"one"})")["result"]["running"], true);
  EXPECT_EQ(reply(R"({"op":"inspect","id":"/one"})")["result"]["record"]["id"], id);
  EXPECT_EQ(reply(R"({"op":"remove","id":"one"})"), error(409, "computer is running"));
  json resized = reply(R"({"op":"resize","id":"one","cpus":4})");
  EXPECT_EQ(resized["result"]["record"]["cpus"], 4) << resized;
  // The resize named only `cpus`, so the memory given at creation must survive it.
  EXPECT_EQ(resized["result"]["record"]["memoryBytes"], 1073741824);
  EXPECT_EQ(reply(R"({"op":"list"})")["result"].size(), 1u);
  EXPECT_EQ(reply(R"({"op":"remove","id":"one","force":true})"),
            json::parse(R"({"ok":true,"result":{"removed":true}})"));
  EXPECT_EQ(reply(R"({"op":"inspect","id":")" + id + "\"}"), error(404, "no such computer " + id));
}

TEST_F(Dispatch, ExecSessionsByteForByte) {
  std::string id = startedComputer("box");
  const std::string ack = "{\"ok\":true}\n";
  struct Case {
    const char* what;
    standin::Script script;
    std::string expected;  // exactly what the client receives
    // Whether the process must have been removed afterwards; false only where creating it failed.
    bool removed;
  };
  standin::Script success;
  // The empty third piece must produce no frame: the expected stream goes straight from "b" to
  // "c".
  success.output = {{1, "a"}, {2, "b"}, {1, ""}, {1, "c"}};
  success.exitCode = 3;
  standin::Script createFails;
  createFails.createFailure = "no room for another process";
  standin::Script startFails;
  // This output must not appear in the expected bytes, because the process never starts.
  startFails.output = {{1, "never"}};
  startFails.startFailure = "exec /no/such: No such file or directory";
  standin::Script waitFails;
  waitFails.output = {{2, "partial"}};
  waitFails.waitFailure = "the machine went away";
  standin::Script removeFails;
  removeFails.exitCode = -1;
  // A failed removal stays hidden from the client, which still gets the acknowledgement and the
  // exit frame for -1.
  removeFails.removeFailure = "already gone";
  const Case cases[] = {
      {"success", success,
       ack + frame(FrameType::standardOutput, "a") + frame(FrameType::standardError, "b") +
           frame(FrameType::standardOutput, "c") + exitFrame(3),
       true},
      {"create fails", createFails,
       R"({"error":"no room for another process","ok":false,"status":500})"s + "\n", false},
      {"start fails", startFails,
       ack + R"({"error":"exec \/no\/such: No such file or directory","ok":false,"status":500})" +
           "\n",
       true},
      {"wait fails", waitFails,
       ack + frame(FrameType::standardError, "partial") +
           R"({"error":"the machine went away","ok":false,"status":500})" + "\n",
       true},
      {"remove fails", removeFails, ack + exitFrame(-1), true},
  };
  for (const Case& c : cases) {
    {
      // The inner block releases the mutex before the exec, so this thread does not hold it while
      // waiting for a session that uses the same record. Clearing both lists leaves each case only
      // its own ids.
      std::lock_guard lock(record->mutex);
      record->next = c.script;
      record->removed.clear();
      record->processIds.clear();
    }
    auto connection = exec(R"({"op":"exec","id":"box","argv":["prog","arg"]})");
    EXPECT_EQ(connection->sent, c.expected) << c.what;
    std::lock_guard lock(record->mutex);
    // One id is expected even when creation fails, so the attempt itself is recorded.
    ASSERT_EQ(record->processIds.size(), 1u) << c.what;
    EXPECT_EQ(record->removed, c.removed ? record->processIds : std::vector<std::string>{})
        << c.what;
  }
}

TEST_F(Dispatch, ExecRefusalsBeforeTheAcknowledgement) {
  std::string id = startedComputer("box");
  // Created but not started, which is what earns the 409 below.
  run(computers->createComputer([] {
    ComputerSpec create;
    create.image = "img";
    create.name = "idle";
    return create;
  }()));
  struct Case {
    std::string line;
    json reply;
  };
  const Case cases[] = {
      {R"({"op":"exec","id":"","argv":["true"]})", error(404, "no such computer ")},
      {R"({"op":"exec","id":"idle","argv":["true"]})", error(409, "computer is not running")},
  };
  for (const Case& c : cases) {
    auto connection = exec(c.line);
    ASSERT_TRUE(connection->sent.ends_with("\n")) << c.line;
    // `parse` rejects text after the first value, so an acknowledgement ahead of the error would
    // fail here.
    EXPECT_EQ(json::parse(connection->sent), c.reply) << c.line;
  }
  EXPECT_TRUE(record->processIds.empty());
}

TEST_F(Dispatch, ExecProcessSettings) {
  startedComputer("box");
  auto connection =
      exec(R"({"op":"exec","id":"box","argv":["env"],"env":["B=request","C=request"],"user":"0"})");
  auto relative = exec(R"({"op":"exec","id":"box","argv":["pwd"],"workingDir":"/tmp"})");
  std::lock_guard lock(record->mutex);
  // Asserted rather than expected because both configs are indexed below.
  ASSERT_EQ(record->configs.size(), 2u);
  const runtime::ProcessConfig& config = record->configs[0];
  EXPECT_EQ(config.arguments, (std::vector<std::string>{"env"}));
  // The request's entry replaces the computer's in its place; the request's user is not used.
  auto position = [&](const std::string& entry) {
    // A missing entry gives the environment's size, as `find` then returns `end()`.
    return std::find(config.environment.begin(), config.environment.end(), entry) -
           config.environment.begin();
  };
  // Together these require the order A=computer, B=request, C=request, with B=computer gone.
  EXPECT_LT(position("A=computer"), position("B=request"));
  EXPECT_LT(position("B=request"), position("C=request"));
  EXPECT_EQ(position("B=computer"), long(config.environment.size()));
  EXPECT_EQ(config.workingDir, "/home/u");
  // The computer's "1000:100" splits into uid and gid; the request's "0" would have given uid 0.
  EXPECT_EQ(config.user.uid, 1000u);
  EXPECT_EQ(config.user.gid, 100u);
  EXPECT_FALSE(config.standardInput);
  EXPECT_TRUE(config.standardOutput && config.standardError);
  EXPECT_EQ(record->configs[1].workingDir, "/tmp");
  for (const std::string& processId : record->processIds) {
    // Five characters of "exec-" plus twelve hexadecimal digits make 17.
    ASSERT_EQ(processId.size(), 17u);
    EXPECT_TRUE(processId.starts_with("exec-"));
    // The search starts at 5 because the prefix holds "x" and "-", which are not hexadecimal
    // digits.
    EXPECT_EQ(processId.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  }
  EXPECT_NE(record->processIds[0], record->processIds[1]);
}

TEST_F(Dispatch, ExecStandardInputReachesTheProcess) {
  startedComputer("box");
  {
    std::lock_guard lock(record->mutex);
    record->next = standin::Script{};
    record->next.echoInput = true;
  }
  auto input = std::make_shared<StandardInputStream>();
  // Pushed before the session exists, so the stream has to keep it until the process reads.
  input->push("hello\n");
  auto connection = std::make_shared<RecordingConnection>();
  // The second line goes in only once the first has come back out, so each is a frame of its own
  // however the pieces are read.
  std::thread feeder([input, connection] {
    // On a timeout this only records a failure; the push and finish below still happen, so the
    // session can end and the thread be joined.
    EXPECT_TRUE(connection->waitUntilSent(frame(FrameType::standardOutput, "hello\n"),
                                          std::chrono::seconds(30)));
    input->push("world\n");
    input->finish();
  });
  run(runExec(execOf(R"({"op":"exec","id":"box","argv":["cat"],"stdin":true})"), computers, input,
              connection));
  feeder.join();
  EXPECT_EQ(connection->sent, "{\"ok\":true}\n" + frame(FrameType::standardOutput, "hello\n") +
                                  frame(FrameType::standardOutput, "world\n") + exitFrame(0));
}

TEST_F(Dispatch, ClientGoneDuringExecStillEndsTheProcess) {
  startedComputer("box");
  auto connection = std::make_shared<RecordingConnection>();
  // From here on each write completes with `not_connected` and adds nothing to `sent`, the
  // acknowledgement included.
  connection->close(nullptr);  // the client went away before anything was written
  run(runExec(execOf(R"({"op":"exec","id":"box","argv":["true"]})"), computers, nullptr,
              connection));
  EXPECT_EQ(connection->sent, "");
  std::lock_guard lock(record->mutex);
  // Losing the client must not leave a process behind: the ids created and the ids removed have to
  // match.
  EXPECT_EQ(record->removed, record->processIds);
}
