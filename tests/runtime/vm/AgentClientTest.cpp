// The host end of the channel against a scripted agent on a Unix socket: how it treats a guest
// that is silent, gone or sends what it should not.

#include "runtime/vm/AgentClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "GuestFixture.h"
#include "guest/protocol/AgentProtocol.h"
#include "runtime/Error.h"
#include "tests/support/ErrorText.h"

namespace vmtest {
namespace {

using namespace std::chrono_literals;
using guest::protocol::FrameKind;
using nlohmann::json;

// Listens at a path in a temporary folder and runs `script` on the first connection.
class ScriptedAgent {
 public:
  explicit ScriptedAgent(std::function<void(int)> script) {
    socket_ = folder_.path() / "agent.sock";
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(listener_, 1) < 0) {
      throw std::runtime_error("cannot listen");
    }
    thread_ = std::thread([this, script] {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        script(fd);
        ::close(fd);
      }
    });
  }
  ~ScriptedAgent() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  const std::filesystem::path& socket() const { return socket_; }

 private:
  TemporaryFolder folder_;
  std::filesystem::path socket_;
  int listener_ = -1;
  std::thread thread_;
};

void sendFrame(int fd, FrameKind kind, const std::string& name, const std::string& payload) {
  std::string frame = guest::protocol::encodeFrame(kind, name, payload);
  ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(frame.size()));
}

void sendMessage(int fd, const json& message) {
  sendFrame(fd, FrameKind::message, "", message.dump());
}

// Reads frames until a request arrives; returns it.
json nextRequest(int fd, guest::protocol::FrameDecoder& decoder) {
  char buffer[4096];
  while (true) {
    while (auto frame = decoder.next()) {
      if (frame->kind == FrameKind::message) {
        json message = json::parse(frame->payload);
        if (message.value("type", "") == "request") {
          return message;
        }
      }
    }
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return json();
    }
    decoder.feed(std::string_view(buffer, static_cast<size_t>(got)));
  }
}

// Greets, answers every request with success, and after the request with op `trigger` sends
// `frames`; then keeps the channel open until the client goes.
std::function<void(int)> answerThen(std::string trigger, std::vector<std::string> frames) {
  return [trigger, frames](int fd) {
    guest::protocol::FrameDecoder decoder;
    sendMessage(fd, {{"type", "hello"}, {"version", 1}});
    while (true) {
      json request = nextRequest(fd, decoder);
      if (request.is_null()) {
        return;
      }
      sendMessage(fd, {{"type", "reply"}, {"id", request["id"]}});
      if (request["op"] == trigger) {
        for (const std::string& frame : frames) {
          ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        }
      }
    }
  };
}

using testsupport::errorOf;

TEST(AgentClientTest, ConnectFailsClearlyWhenTheGuestDoesNotGreet) {
  ScriptedAgent silent([](int fd) {
    char buffer[256];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
  });
  EXPECT_EQ(errorOf([&] {
              runtime::vm::AgentClient::connect(silent.socket(), 300ms,
                                                [] { return std::string("boot log tail"); });
            }),
            "guest agent: no greeting from the guest within 0.3 s; console log ends with:\n"
            "boot log tail");

  ScriptedAgent gone([](int) {});
  EXPECT_EQ(errorOf([&] { runtime::vm::AgentClient::connect(gone.socket(), 10s); }),
            "guest agent: the virtual machine ended before its agent answered (the virtual "
            "machine's channel closed)");

  TemporaryFolder empty;
  std::filesystem::path missing = empty.path() / "agent.sock";
  EXPECT_EQ(errorOf([&] { runtime::vm::AgentClient::connect(missing, 200ms); }),
            "guest agent: connect to \"" + missing.string() + "\": No such file or directory");
}

// A client opened without waiting for the greeting sends a start's requests while the machine
// boots: an agent that greets only once they are all there answers them, and one that ends
// without greeting fails the start as connect would have failed.
TEST(AgentClientTest, AnOpenedClientsStartLeavesBeforeTheGreeting) {
  // The client's own hello request, then the creation, the set-up and the start.
  auto readAll = [](int fd, guest::protocol::FrameDecoder& decoder) {
    std::vector<json> requests;
    while (requests.size() < 4) {
      json request = nextRequest(fd, decoder);
      if (request.is_null()) {
        break;
      }
      requests.push_back(request);
    }
    return requests;
  };
  runtime::ProcessConfig config;
  config.arguments = {"true"};
  {
    ScriptedAgent late([&](int fd) {
      guest::protocol::FrameDecoder decoder;
      std::vector<json> held = readAll(fd, decoder);
      sendMessage(fd, {{"type", "hello"}, {"version", 1}});
      for (const json& request : held) {
        sendMessage(fd, {{"type", "reply"}, {"id", request["id"]}});
      }
      while (!nextRequest(fd, decoder).is_null()) {
      }
    });
    auto client = runtime::vm::AgentClient::open(late.socket(), 10s);
    EXPECT_EQ(errorOf([&] { client->setupAndStart({}, "main", config); }), "(no error)");
  }
  ScriptedAgent gone([&](int fd) {
    guest::protocol::FrameDecoder decoder;
    readAll(fd, decoder);
  });
  auto client = runtime::vm::AgentClient::open(gone.socket(), 10s,
                                               [] { return std::string("boot log tail"); });
  EXPECT_EQ(errorOf([&] { client->setupAndStart({}, "main", config); }),
            "guest agent: the virtual machine ended before its agent answered (the virtual "
            "machine's channel closed); console log ends with:\nboot log tail");
}

TEST(AgentClientTest, WhatTheGuestMustNotSendEndsTheChannel) {
  struct Case {
    const char* what;
    std::string frames;
    std::string reason;
  };
  const Case cases[] = {
      {"exit code of the wrong type",
       guest::protocol::encodeFrame(FrameKind::message, "",
                                    R"({"type":"exit","process":"p","code":"zero"})"),
       "broken channel: [json.exception.type_error.302] type must be number, but is string"},
      {"message that is not an object", guest::protocol::encodeFrame(FrameKind::message, "", "[1]"),
       "broken channel: a message that is not a JSON object"},
      {"unknown frame kind", std::string("\x00\x00\x00\x03\x09\x00\x00", 7),
       "broken channel: unknown frame kind 9"},
  };
  for (const Case& c : cases) {
    ScriptedAgent agent(answerThen("start", {c.frames}));
    auto client = runtime::vm::AgentClient::connect(agent.socket(), 10s);
    runtime::ProcessConfig config;
    config.arguments = {"true"};
    client->createProcess("p", config);
    client->startProcess("p");
    EXPECT_EQ(errorOf([&] { client->waitProcess("p"); }), c.reason) << c.what;
    EXPECT_FALSE(client->connected()) << c.what;
  }
}

TEST(AgentClientTest, OutputForOtherProcessesIsIgnoredAndExitFollowsOutput) {
  auto out = std::make_shared<CollectingSink>();
  std::vector<std::string> frames = {
      guest::protocol::encodeFrame(FrameKind::standardOutput, "someone-else", "not mine"),
      guest::protocol::encodeFrame(FrameKind::standardOutput, "p", "mine"),
      guest::protocol::encodeFrame(FrameKind::standardOutput, "p", ""),
      guest::protocol::encodeFrame(FrameKind::message, "",
                                   R"({"type":"exit","process":"p","code":7})"),
  };
  ScriptedAgent agent(answerThen("start", frames));
  auto client = runtime::vm::AgentClient::connect(agent.socket(), 10s);
  runtime::ProcessConfig config;
  config.arguments = {"true"};
  config.standardOutput = out;
  client->createProcess("p", config);
  client->startProcess("p");
  EXPECT_EQ(client->waitProcess("p"), 7);
  EXPECT_EQ(out->text(), "mine");
  EXPECT_EQ(out->closes(), 1);
}

// The guest may have a window of each stream's output unacknowledged; a guest that sends more to a
// sink that has not taken it ends its channel instead of growing the host.
TEST(AgentClientTest, OutputBeyondTheWindowEndsTheChannel) {
  const std::string block(guest::protocol::dataBlockBytes, 'o');
  const size_t window = guest::protocol::streamWindowBytes;
  for (FrameKind stream : {FrameKind::standardOutput, FrameKind::standardError}) {
    std::vector<std::string> frames;
    for (size_t sent = 0; sent <= window; sent += block.size()) {
      frames.push_back(guest::protocol::encodeFrame(stream, "p", block));
    }
    frames.push_back(guest::protocol::encodeFrame(FrameKind::message, "",
                                                  R"({"type":"exit","process":"p","code":0})"));

    // Starts "p" against an agent that sends the frames, with `sink` on the flooded stream.
    const auto startFlooding = [&](ScriptedAgent& agent,
                                   std::shared_ptr<runtime::OutputSink> sink) {
      auto client = runtime::vm::AgentClient::connect(agent.socket(), 10s);
      runtime::ProcessConfig config;
      config.arguments = {"yes"};
      (stream == FrameKind::standardOutput ? config.standardOutput : config.standardError) = sink;
      client->createProcess("p", config);
      client->startProcess("p");
      return client;
    };

    // A sink that takes what it gets gives the window back as it goes: the same frames pass.
    {
      ScriptedAgent agent(answerThen("start", frames));
      auto taking = std::make_shared<CollectingSink>();
      auto client = startFlooding(agent, taking);
      EXPECT_EQ(client->waitProcess("p"), 0);
      EXPECT_EQ(taking->text().size(), (frames.size() - 1) * block.size());
    }

    ScriptedAgent agent(answerThen("start", frames));
    auto stalled = std::make_shared<StalledSink>();
    auto client = startFlooding(agent, stalled);
    std::string name = stream == FrameKind::standardOutput ? "standard output" : "standard error";
    EXPECT_EQ(
        errorOf([&] { client->waitProcess("p"); }),
        "broken channel: process \"p\" sent more " + name + " than the 1024 KiB its window allows");
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(stalled->held(), window);
  }
}

TEST(AgentClientTest, RefusalsCarryTheAgentsReason) {
  ScriptedAgent agent([](int fd) {
    guest::protocol::FrameDecoder decoder;
    sendMessage(fd, {{"type", "hello"}, {"version", 1}});
    while (true) {
      json request = nextRequest(fd, decoder);
      if (request.is_null()) {
        return;
      }
      json reply = {{"type", "reply"}, {"id", request["id"]}};
      if (request["op"] == "setup") {
        reply["error"] = "mount 9p \"share0\" at \"/mnt\": No such device";
      }
      sendMessage(fd, reply);
    }
  });
  auto client = runtime::vm::AgentClient::connect(agent.socket(), 10s);
  EXPECT_EQ(errorOf([&] { client->setup({}); }),
            "set up the guest: mount 9p \"share0\" at \"/mnt\": No such device");
  EXPECT_TRUE(client->connected());
}

// The main process's creation, the set-up and the start leave together: the scripted agent answers
// only once it holds all three, so a client that waited for each answer before sending the next
// would get "one at a time" instead.
TEST(AgentClientTest, SetupAndStartSendTheirRequestsTogetherAndTellTheFirstFailure) {
  struct Case {
    std::vector<std::string> failing;  // the ops the agent refuses, with the reason "<op> refused"
    std::string error;
  };
  const Case cases[] = {
      {{}, "(no error)"},
      {{"setup", "start"}, "set up the guest: setup refused"},
      {{"create", "start"}, "create refused"},
      {{"start"}, "start refused"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ops;
    {
      ScriptedAgent agent([&](int fd) {
        guest::protocol::FrameDecoder decoder;
        sendMessage(fd, {{"type", "hello"}, {"version", 1}});
        // The client's own hello request first, then the three.
        std::vector<json> held;
        const auto giveUp = std::chrono::steady_clock::now() + 5s;
        while (true) {
          while (auto frame = decoder.next()) {
            held.push_back(json::parse(frame->payload));
          }
          auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
              giveUp - std::chrono::steady_clock::now());
          pollfd readable{fd, POLLIN, 0};
          if (held.size() >= 4 || left <= 0ms || ::poll(&readable, 1, int(left.count())) != 1) {
            break;
          }
          char buffer[4096];
          ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
          if (got <= 0) {
            return;
          }
          decoder.feed(std::string_view(buffer, static_cast<size_t>(got)));
        }
        for (const json& request : held) {
          std::string op = request["op"];
          ops.push_back(op);
          json reply = {{"type", "reply"}, {"id", request["id"]}};
          if (held.size() < 4) {
            reply["error"] = "one at a time";
          } else if (std::find(c.failing.begin(), c.failing.end(), op) != c.failing.end()) {
            reply["error"] = op + " refused";
          }
          sendMessage(fd, reply);
        }
        sendMessage(fd, {{"type", "exit"}, {"process", "main"}, {"code", 3}});
        while (true) {
          json request = nextRequest(fd, decoder);
          if (request.is_null()) {
            return;
          }
          sendMessage(fd, {{"type", "reply"}, {"id", request["id"]}});
        }
      });
      auto client = runtime::vm::AgentClient::connect(agent.socket(), 10s);
      runtime::ProcessConfig config;
      config.arguments = {"sleep", "infinity"};
      std::string error = errorOf([&] { client->setupAndStart({}, "main", config); });
      EXPECT_EQ(error, c.error);
      if (error == "(no error)") {
        EXPECT_EQ(client->waitProcess("main"), 3);
      } else {
        // A process that did not start is forgotten: its name can be used again.
        EXPECT_EQ(errorOf([&] { client->createProcess("main", config); }), "(no error)");
      }
    }
    EXPECT_EQ(std::vector<std::string>(ops.begin(), ops.begin() + std::min<size_t>(ops.size(), 4)),
              (std::vector<std::string>{"hello", "create", "setup", "start"}));
  }
}

}  // namespace
}  // namespace vmtest
