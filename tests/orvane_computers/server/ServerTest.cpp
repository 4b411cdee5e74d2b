/*
 * Drives a real server process over its Unix socket and checks the bytes and JSON that come back.
 * The Server fixture boots one server for its suite; a computer's record therefore outlives the
 * test that made it unless removed, which is why tests use distinct names and remove what they
 * create. Plain operations go through request, one JSON line each way, while exec speaks the
 * framed protocol and sorts what arrives into an ExecOutcome. The shutdown test stands apart
 * because a signal ends the server it is sent to.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include "ServerProcess.h"
#include "tests/support/GuestCommands.h"
#include "tests/support/ImageLayoutBuilder.h"
#include "tests/support/UnixSocketClient.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::string_literals;
using testsupport::meetingCommands;

namespace {

// Builds the complete error reply, so comparing with it also fails on an extra or missing field,
// not just on a wrong status.
json error(int status, const std::string& message) {
  return json{{"ok", false}, {"status", status}, {"error", message}};
}

// What an exec connection carried: the first line, then the frames, then maybe an error line.
struct ExecOutcome {
  std::string firstLine;
  std::string out;
  std::string err;
  // Stays empty when no exit frame arrives, which keeps "never ran" apart from an exit with code
  // 0.
  std::optional<int32_t> exitCode;
  std::string rest;  // bytes after the frames (an error line)
};

// One server for the whole suite: booting computers is what takes the time.
class Server : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // With pieces missing, suite and server stay null; SetUp makes the same check and skips before
    // a test can use them.
    if (!missingRuntimePieces().empty())
      return;
    suite = std::make_unique<SuiteServer>(testImage);
    root = suite->root;
    server = suite->server.get();
  }

  static void TearDownTestSuite() {
    // The pointer is borrowed from suite, so it is cleared before the owner destroys the server.
    server = nullptr;
    suite.reset();
  }

  void SetUp() override {
    if (std::string missing = missingRuntimePieces(); !missing.empty())
      GTEST_SKIP() << missing;
    ASSERT_EQ(suite->failure, "");
  }

  static json request(const json& line) { return server->request(line); }

  // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function that
  // yields a value. The two variables set here are what the environment checks of exec later look
  // for.
  static json createComputer(const std::string& name) {
    json reply = request({{"op", "create"},
                          {"image", testImage},
                          {"name", name},
                          {"env", {"FROM_CREATE=1", "SHARED=computer"}},
                          {"memoryBytes", 256ull << 20},
                          {"cpus", 1}});
    EXPECT_EQ(reply["ok"], true) << reply;
    return reply["result"];
  }

  // Runs an exec: the request line (and `input`, written in pieces of `pieceSize` bytes), then
  // reads what the server sends until it closes.
  static ExecOutcome exec(const json& line, const std::string& input = "", size_t pieceSize = 0) {
    UnixSocketClient client(server->socket().string(), 300);
    std::string all = line.dump() + "\n";
    // With no piece size the request line and the frames go out in one write, so the server may
    // find frame bytes right behind the line it is reading. Otherwise the line goes first and the
    // input follows in small writes.
    if (pieceSize == 0) {
      client.send(all + input);
    } else {
      client.send(all);
      for (size_t at = 0; at < input.size(); at += pieceSize) {
        client.send(input.substr(at, pieceSize));
        // The pause makes it likely that the server sees the pieces as separate reads, cutting
        // frames at arbitrary places.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    ExecOutcome outcome;
    outcome.firstLine = client.readLine().value_or("");
    // Anything but this exact acknowledgement is a refusal: the caller finds it in firstLine, and
    // the other fields keep their empty defaults.
    if (outcome.firstLine != "{\"ok\":true}")
      return outcome;
    for (;;) {
      auto type = client.readExactly(1);
      if (!type)
        break;
      // Frame types are the byte values 1, 2 and 3, and '{' is 123, so a single byte tells an
      // error line from a frame. That byte is already consumed and has to be put back in front of
      // the line.
      if ((*type)[0] == '{') {  // an error line after the acknowledgement
        outcome.rest = *type + client.readLine().value_or("");
        break;
      }
      // After the type byte come four bytes of big-endian length, then the payload: 1, 0 0 0 1,
      // 'a' is one byte of standard output.
      auto header = client.readExactly(4);
      uint32_t length = bigEndian32(*header);
      std::string payload = client.readExactly(length).value_or("");
      EXPECT_GT(length, 0u) << "the server sent an empty frame";
      if ((*type)[0] == 1)
        outcome.out += payload;
      if ((*type)[0] == 2)
        outcome.err += payload;
      // The exit code is itself a big-endian 32-bit number, so 0 0 0 137 reads as 137. The loop
      // goes on afterwards, so that a frame sent behind it is still read.
      if ((*type)[0] == 3) {
        EXPECT_EQ(length, 4u);
        outcome.exitCode = int32_t(bigEndian32(payload));
      }
    }
    EXPECT_TRUE(client.atEnd());
    return outcome;
  }

  static inline std::unique_ptr<SuiteServer> suite;
  static inline fs::path root;
  static inline ServeProcess* server = nullptr;
};

}  // namespace

TEST_F(Server, BannerAndSocket) {
  EXPECT_EQ(server->banner(), "orvane-computers listening on " + server->socket().string());
  // lstat does not follow links, so a symbolic link leading to a socket would fail the type check
  // below.
  struct stat info;
  ASSERT_EQ(lstat(server->socket().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Server, PingAndErrorsOfTheWire) {
  UnixSocketClient ping(server->socket().string());
  // Sent and compared as raw text, since a parsed reply would hide a changed key order or a
  // missing newline.
  ping.send("{\"op\":\"ping\"}\n");
  EXPECT_EQ(ping.readAll(), "{\"ok\":true,\"result\":{\"ok\":true}}\n");

  struct Case {
    json request;
    json reply;
  };
  // The first three fail on shape: no op, a number given as text, a negative size. An empty op is
  // well formed yet unknown, and a start without id is looked up as the empty name, hence the
  // message ending in a space.
  const Case cases[] = {
      {json{{"id", "x"}}, error(400, "malformed request")},
      {json{{"op", "ping"}, {"cpus", "2"}}, error(400, "malformed request")},
      {json{{"op", "create"}, {"memoryBytes", -1}}, error(400, "malformed request")},
      {json{{"op", "PING"}}, error(400, "unknown op PING")},
      {json{{"op", ""}}, error(400, "unknown op ")},
      {json{{"op", "start"}}, error(404, "no such computer ")},
      {json{{"op", "inspect"}, {"id", "/"}}, error(404, "no such computer /")},
      {json{{"op", "exec"}, {"id", "x"}}, error(400, "exec needs id and argv")},
      {json{{"op", "exec"}, {"id", "nothing-here"}, {"argv", {"true"}}},
       error(404, "no such computer nothing-here")},
      {json{{"op", "create"}}, error(400, "image is required")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(request(c.request), c.reply) << c.request;
}

// An image whose configuration would make a start build an environment without bound is
// refused where it comes in, with the bound it goes past.
TEST_F(Server, ImageLoadRefusesAConfigurationBeyondItsBounds) {
  TemporaryFolder folder;
  testsupport::ImageLayoutBuilder layout(folder.path());
  testsupport::ImageSpec spec;
  spec.layers = {layout.addLayer({testsupport::TarEntry::file("hello", "hi\n")})};
  spec.config = {{"Env", std::vector<std::string>(5000, "A=1")}};
  layout.name("docker.io/orvane-test/crowded:1", layout.addImage(spec));
  layout.write();

  // The layout itself is complete and named; what stands in the way is 5000 entries against a
  // bound of 4096.
  json reply = request({{"op", "image.load"}, {"dir", folder.path().string()}});
  EXPECT_EQ(reply["status"], 400) << reply;
  EXPECT_THAT(reply["error"].get<std::string>(),
              testing::HasSubstr("5000 environment entries, more than the 4096 allowed"));
  // A refused load must not leave the image registered under its name.
  EXPECT_EQ(
      request({{"op", "image.inspect"}, {"ref", "docker.io/orvane-test/crowded:1"}})["status"],
      404);
}

TEST_F(Server, LifecycleAndExec) {
  json created = createComputer("e2e-life");
  std::string id = created["record"]["id"];
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(created["running"], false);
  EXPECT_EQ(created["record"]["image"], testImage);
  EXPECT_EQ(request({{"op", "create"}, {"image", testImage}, {"name", "e2e-life"}}),
            error(409, "a computer named e2e-life already exists"));

  // Exec on a computer that is not running: an error line and no acknowledgement.
  ExecOutcome stopped = exec({{"op", "exec"}, {"id", id}, {"argv", {"true"}}});
  EXPECT_EQ(json::parse(stopped.firstLine), error(409, "computer is not running"));

  json started = request({{"op", "start"}, {"id", "e2e-life"}});
  ASSERT_EQ(started["ok"], true) << started;
  EXPECT_EQ(started["result"]["running"], true);
  // Computers are found by name, by the first 12 characters of the id and by the full id; this
  // test uses all three forms.
  EXPECT_EQ(request({{"op", "inspect"}, {"id", id.substr(0, 12)}})["result"]["running"], true);
  json listed = request({{"op", "list"}});
  ASSERT_EQ(listed["ok"], true);
  bool inList = false;
  // Searches the list instead of comparing it whole, because the server is shared with the other
  // tests of the suite.
  for (const json& state : listed["result"])
    inList |= state["record"]["id"] == id;
  EXPECT_TRUE(inList);
  EXPECT_EQ(request({{"op", "remove"}, {"id", id}}), error(409, "computer is running"));

  // Standard output, standard error and the exit code.
  ExecOutcome shell =
      exec({{"op", "exec"}, {"id", id}, {"argv", {"sh", "-c", "printf a; printf b >&2; exit 3"}}});
  EXPECT_EQ(shell.firstLine, "{\"ok\":true}");
  EXPECT_EQ(shell.out, "a");
  EXPECT_EQ(shell.err, "b");
  EXPECT_EQ(shell.exitCode, 3);
  EXPECT_EQ(shell.rest, "");

  // Standard input in frames split across writes, ended by an empty frame.
  std::string input = inputFrame("hello\n") + inputFrame("second line\n") + inputFrame("");
  // Zero sends everything at once; three bytes at a time forces the server to reassemble frames.
  for (size_t piece : {size_t(0), size_t(3)}) {
    ExecOutcome cat =
        exec({{"op", "exec"}, {"id", id}, {"argv", {"cat"}}, {"stdin", true}}, input, piece);
    EXPECT_EQ(cat.out, "hello\nsecond line\n") << "pieces of " << piece;
    EXPECT_EQ(cat.exitCode, 0);
  }
  // Without stdin the frames are dropped and the command reads the end at once.
  ExecOutcome noInput = exec({{"op", "exec"}, {"id", id}, {"argv", {"wc", "-c"}}},
                             inputFrame("dropped") + inputFrame(""));
  EXPECT_THAT(noInput.out, testing::MatchesRegex(" *0\n")) << "no output frame at all";
  EXPECT_EQ(noInput.exitCode, 0);

  // Environment merged over the computer's, working directory from the request or the record.
  ExecOutcome environment = exec({{"op", "exec"},
                                  {"id", id},
                                  {"argv", {"sh", "-c", "echo $FROM_CREATE $SHARED $IMAGE; pwd"}},
                                  {"env", {"SHARED=request"}},
                                  {"workingDir", "/tmp"}});
  // The request's SHARED replaces the one from create, FROM_CREATE passes through untouched, and
  // IMAGE is set by neither of the two requests.
  EXPECT_EQ(environment.out, "1 request busybox\n/tmp\n");
  ExecOutcome defaultDir = exec({{"op", "exec"}, {"id", id}, {"argv", {"pwd"}}});
  EXPECT_EQ(defaultDir.out, "/\n");
  ExecOutcome signalled = exec({{"op", "exec"}, {"id", id}, {"argv", {"sh", "-c", "kill -9 $$"}}});
  // Death by signal is reported as 128 plus its number, here 128 + 9.
  EXPECT_EQ(signalled.exitCode, 137);

  // A program that does not exist: acknowledged, then an error line, no exit frame.
  ExecOutcome missing = exec({{"op", "exec"}, {"id", id}, {"argv", {"/no/such/program"}}});
  EXPECT_EQ(missing.firstLine, "{\"ok\":true}");
  EXPECT_FALSE(missing.exitCode);
  ASSERT_FALSE(missing.rest.empty());
  json missingError = json::parse(missing.rest);
  EXPECT_EQ(missingError["ok"], false);
  EXPECT_EQ(missingError["status"], 500);

  // Two execs at once run side by side: each finishes only once the other has started.
  auto [firstCommand, secondCommand] = meetingCommands("one", "two");
  ExecOutcome first, second;
  // The first exec needs its own thread because exec blocks until the server closes the
  // connection. Its result is read only after the join, so the two threads never touch it
  // together.
  std::thread other([&] { first = exec({{"op", "exec"}, {"id", id}, {"argv", firstCommand}}); });
  second = exec({{"op", "exec"}, {"id", id}, {"argv", secondCommand}});
  other.join();
  EXPECT_EQ(first.out, "one\n");
  EXPECT_EQ(first.exitCode, 0) << "the second exec did not run while the first waited";
  EXPECT_EQ(second.out, "two\n");
  EXPECT_EQ(second.exitCode, 0) << "the first exec did not run while the second waited";

  json stoppedState = request({{"op", "stop"}, {"id", id}});
  EXPECT_EQ(stoppedState["result"]["running"], false) << stoppedState;
  // The address belongs to a running computer: once stopped, the key is absent rather than empty.
  EXPECT_FALSE(stoppedState["result"].contains("ip"));

  // Only memory is named, so the processor count must keep the value from create.
  json resized = request({{"op", "resize"}, {"id", id}, {"memoryBytes", 512ull << 20}});
  EXPECT_EQ(resized["result"]["record"]["memoryBytes"], 512ull << 20) << resized;
  EXPECT_EQ(resized["result"]["record"]["cpus"], 1);

  EXPECT_EQ(request({{"op", "remove"}, {"id", id}}),
            json::parse(R"({"ok":true,"result":{"removed":true}})"));
  EXPECT_EQ(request({{"op", "inspect"}, {"id", id}}), error(404, "no such computer " + id));
}

TEST_F(Server, ForcedRemoveOfARunningComputer) {
  std::string id = createComputer("e2e-force")["record"]["id"];
  ASSERT_EQ(request({{"op", "start"}, {"id", id}})["ok"], true);
  // Without force a running computer is refused with 409. The name is given here with a leading
  // slash, which the lookup accepts.
  EXPECT_EQ(request({{"op", "remove"}, {"id", "/e2e-force"}, {"force", true}}),
            json::parse(R"({"ok":true,"result":{"removed":true}})"));
  EXPECT_EQ(request({{"op", "inspect"}, {"id", "e2e-force"}}),
            error(404, "no such computer e2e-force"));
}

// Signals end their own server, so each gets a fresh one on its own root.
TEST(ServerShutdown, SignalStopsEveryRunningComputer) {
  if (std::string missing = missingRuntimePieces(); !missing.empty())
    GTEST_SKIP() << missing;
  for (int signal : {SIGTERM, SIGINT}) {
    // Declared before the server, so the folder is destroyed after it.
    TemporaryFolder folder;
    fs::path root = folder.path() / "root";
    fs::path layout = makeBusyboxImage(folder.path(), testImage);
    // The image is loaded into the root before the server starts there, so that create finds it.
    ProgramRun load = loadImage(root, layout);
    ASSERT_EQ(load.status, 0) << load.err;
    ServeProcess server(root, folder.path() / "s.sock");
    for (const char* name : {"one", "two"}) {
      json created = server.request({{"op", "create"},
                                     {"image", testImage},
                                     {"name", name},
                                     {"memoryBytes", 256ull << 20},
                                     {"cpus", 1}});
      ASSERT_EQ(created["ok"], true) << created;
      json started = server.request({{"op", "start"}, {"id", name}});
      ASSERT_EQ(started["result"]["running"], true) << started;
    }
    // The virtual machines mention the root folder in their command lines.
    EXPECT_FALSE(processesMentioning(root.string()).empty());
    // Computers are left running on purpose: the shutdown has to end them itself, remove the
    // socket and still report 0.
    EXPECT_EQ(server.stop(signal), 0) << "signal " << signal;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.path() / "s.sock")));
    EXPECT_TRUE(processesMentioning(root.string()).empty()) << "a virtual machine outlived";
  }
}
