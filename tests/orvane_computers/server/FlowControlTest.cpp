// Exec streams under pressure on a real computer: a client that sends faster than its command
// reads, and a command that writes to a client that does not read. The service must pass the
// pressure back to the sender instead of holding the bytes, and other sessions must keep flowing.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "ServerProcess.h"
#include "tests/support/UnixSocketClient.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What the service may hold beyond its idle size while one session is stalled: the stream
// windows are a few MiB, so this leaves room for the allocator and nothing for buffering a flood.
constexpr size_t rssAllowance = 64u << 20;

size_t residentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return size_t(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

// Bytes that show their order: each 8-byte group holds its own offset.
std::string numberedBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t at = 0; at < size; ++at)
    bytes[at] = char((at / 8) >> (8 * (at % 8)));
  return bytes;
}

class FlowControl : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!missingRuntimePieces().empty())
      return;
    suite = std::make_unique<SuiteServer>(testImage);
    server = suite->server.get();
    if (server == nullptr)
      return;
    json created = server->request({{"op", "create"},
                                    {"image", testImage},
                                    {"name", "flow"},
                                    {"memoryBytes", 256ull << 20},
                                    {"cpus", 1}});
    json started = server->request({{"op", "start"}, {"id", "flow"}});
    if (started["ok"] != true)
      suite->failure = "start failed: " + started.dump() + " after " + created.dump();
    idleResident = residentBytes(server->pid());
  }

  static void TearDownTestSuite() {
    server = nullptr;
    suite.reset();
  }

  void SetUp() override {
    if (std::string missing = missingRuntimePieces(); !missing.empty())
      GTEST_SKIP() << missing;
    ASSERT_EQ(suite->failure, "");
  }

  static std::unique_ptr<UnixSocketClient> startExec(const json& argv, bool standardInput) {
    auto client = std::make_unique<UnixSocketClient>(server->socket().string(), 300);
    client->send(
        json{{"op", "exec"}, {"id", "flow"}, {"argv", argv}, {"stdin", standardInput}}.dump() +
        "\n");
    EXPECT_EQ(client->readLine(), "{\"ok\":true}");
    return client;
  }

  // The output of a session up to its exit frame: standard output, and the exit code.
  static std::pair<std::string, int32_t> readToExit(UnixSocketClient& client) {
    std::string out;
    while (auto frame = client.readFrame()) {
      if (frame->first == 1)
        out += frame->second;
      if (frame->first == 3) {
        return {out, int32_t(bigEndian32(frame->second))};
      }
    }
    ADD_FAILURE() << "no exit frame";
    return {out, -1};
  }

  // A quick exec beside a stalled one: it must not wait for the stalled session.
  static std::string quickExec(const std::string& command) {
    auto client = startExec({"sh", "-c", command}, false);
    return readToExit(*client).first;
  }

  // The first line a command wrote (its process id, here).
  static std::string firstLine(UnixSocketClient& client) {
    std::string out;
    while (out.find('\n') == std::string::npos) {
      auto frame = client.readFrame();
      if (!frame)
        break;
      out += frame->second;
    }
    return out.substr(0, out.find('\n'));
  }

  static inline std::unique_ptr<SuiteServer> suite;
  static inline ServeProcess* server = nullptr;
  static inline size_t idleResident = 0;
};

}  // namespace

// A command that reads in small pieces with pauses gets every byte, in order, while the client
// sends far more than every window on the way holds.
TEST_F(FlowControl, SlowReaderGetsTheWholeInputInOrder) {
  const std::string input = numberedBytes(4u << 20);
  auto client = startExec({"sh", "-c",
                           "while busybox dd bs=65536 count=1 2>/dev/null >/tmp/piece && "
                           "[ -s /tmp/piece ]; do cat /tmp/piece; sleep 0.01; done"},
                          true);
  std::thread sender([&] {
    for (size_t at = 0; at < input.size(); at += 100'000)
      client->send(inputFrame(std::string_view(input).substr(at, 100'000)));
    client->send(inputFrame(""));
  });
  auto [out, code] = readToExit(*client);
  sender.join();
  EXPECT_EQ(code, 0);
  ASSERT_EQ(out.size(), input.size());
  EXPECT_TRUE(out == input) << "the input arrived changed or out of order";
}

// A command that never reads: the client's sending stops at its socket after a few MiB, the
// service stays small, and another session on the computer still runs.
TEST_F(FlowControl, InputToACommandThatNeverReadsStopsTheClient) {
  auto client = startExec({"sh", "-c", "echo $$; exec sleep 600"}, true);
  std::string pid = firstLine(*client);
  ASSERT_FALSE(pid.empty());

  // Send until the socket takes no more for a while (the send times out) or 256 MiB went out.
  int fd = client->descriptor();
  timeval stall{3, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof stall);
  const std::string block = inputFrame(std::string(64 * 1024, 'z'));
  size_t sent = 0;
  size_t offset = 0;
  while (sent < (256u << 20)) {
    ssize_t count = ::send(fd, block.data() + offset, block.size() - offset, MSG_NOSIGNAL);
    if (count <= 0)
      break;
    sent += size_t(count);
    offset = (offset + size_t(count)) % block.size();
  }
  EXPECT_LT(sent, 32u << 20) << "the service took everything the client sent";
  EXPECT_LT(residentBytes(server->pid()), idleResident + rssAllowance);

  EXPECT_EQ(quickExec("echo beside"), "beside\n");
  EXPECT_EQ(quickExec("kill " + pid), "");
  EXPECT_EQ(readToExit(*client).second, 143);
}

// A client that stops reading while its command writes without end: the command waits on its
// full pipe, the service does not collect the output, and another session still runs.
TEST_F(FlowControl, OutputToAClientThatDoesNotReadPausesTheCommand) {
  auto client = startExec({"sh", "-c", "echo $$; exec cat /dev/zero"}, false);
  std::string pid = firstLine(*client);
  ASSERT_FALSE(pid.empty());

  // The writer ends up asleep on its pipe ("S") look after look, which a writer whose output
  // keeps being taken is not: it runs whenever it is looked at. A bounded number of looks.
  int asleepInARow = 0;
  for (int look = 0; look < 200 && asleepInARow < 5; ++look) {
    std::string stat = quickExec("cat /proc/" + pid + "/stat");
    size_t afterName = stat.rfind(')');
    bool asleep = afterName != std::string::npos && stat.compare(afterName + 2, 1, "S") == 0;
    asleepInARow = asleep ? asleepInARow + 1 : 0;
  }
  EXPECT_EQ(asleepInARow, 5);
  EXPECT_LT(residentBytes(server->pid()), idleResident + rssAllowance);

  EXPECT_EQ(quickExec("kill " + pid), "");
  auto [out, code] = readToExit(*client);
  EXPECT_EQ(code, 143);
  EXPECT_EQ(out.find_first_not_of('\0'), std::string::npos);
}
