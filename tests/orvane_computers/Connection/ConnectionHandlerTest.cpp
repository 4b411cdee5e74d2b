#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestConnections.h"
#include "orvane_computers/Connection/ConnectionHandler.h"
#include "orvane_computers/Connection/Frame.h"

using namespace computers;

using namespace std::string_literals;
using State = ConnectionHandler::State;

namespace {

struct HandlerFixture : testing::Test {
  std::shared_ptr<RecordingTasks> tasks = std::make_shared<RecordingTasks>();
  std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
  ConnectionHandler handler{tasks, connection};
};

std::string clientFrame(std::string_view payload, char type = 0) {
  std::string frame = encodeFrame(FrameType::standardOutput, payload);
  frame[0] = type;
  return frame;
}

}  // namespace

TEST_F(HandlerFixture, RequestLineSplitOverManyReads) {
  std::string line = R"({"op":"inspect","id":"abc"})";
  for (char c : line) {
    handler.dataReceived(std::string(1, c));
    EXPECT_EQ(handler.currentState(), State::header);
  }
  EXPECT_TRUE(tasks->replies.empty());
  handler.dataReceived("\n");
  ASSERT_EQ(tasks->replies.size(), 1u);
  EXPECT_EQ(tasks->replies[0], OperationRequest(InspectRequest{"abc"}));
  EXPECT_EQ(handler.currentState(), State::done);
  EXPECT_EQ(connection->sent, "");  // the reply is the task's to write
}

TEST_F(HandlerFixture, OnlyTheFirstOfTwoRequestsIsHandled) {
  handler.dataReceived("{\"op\":\"ping\"}\r\n{\"op\":\"list\"}\n");
  handler.dataReceived("{\"op\":\"stop\"}\n");
  ASSERT_EQ(tasks->replies.size(), 1u);
  EXPECT_STREQ(opOf(tasks->replies[0]), "ping");
}

// A line that does not decode is answered by the handler itself, and no task starts: an exec
// refused for its fields turns no bytes after it into standard input.
TEST_F(HandlerFixture, RefusedLinesGetTheirErrorAndClose) {
  struct Case {
    std::string line;
    std::string error;
  };
  const Case cases[] = {
      {"", "malformed request"},
      {"hello", "malformed request"},
      {R"({"id":"x"})", "malformed request"},
      {R"({"op":"ping","cpus":"2"})", "malformed request"},
      {R"({"op":"PING"})", "unknown op PING"},
      {R"({"op":"exec","id":"x","stdin":true})", "exec needs id and argv"},
      {R"({"op":"image.load"})", "image.load needs dir, the folder of an OCI image layout"},
  };
  for (const Case& c : cases) {
    auto freshTasks = std::make_shared<RecordingTasks>();
    auto freshConnection = std::make_shared<RecordingConnection>();
    ConnectionHandler fresh(freshTasks, freshConnection);
    fresh.dataReceived(c.line + "\n" + R"({"op":"ping"})" + "\n" + clientFrame("x"));
    EXPECT_EQ(fresh.currentState(), State::done) << c.line;
    EXPECT_TRUE(freshTasks->replies.empty() && freshTasks->execs.empty()) << c.line;
    EXPECT_TRUE(freshConnection->closed);
    ASSERT_TRUE(freshConnection->sent.ends_with("\n")) << c.line;
    auto reply = nlohmann::json::parse(freshConnection->sent);
    EXPECT_EQ(reply, (nlohmann::json{{"ok", false}, {"status", 400}, {"error", c.error}}))
        << c.line;
  }
}

TEST_F(HandlerFixture, ExecWithStandardInputFramesInTheSameWrite) {
  handler.dataReceived(R"({"op":"exec","id":"c","argv":["cat"],"stdin":true})"s + "\n" +
                       clientFrame("hello\n", 7) + clientFrame("wo"));
  EXPECT_EQ(handler.currentState(), State::exec);
  ASSERT_EQ(tasks->execs.size(), 1u);
  ASSERT_TRUE(tasks->inputStreams[0]);
  EXPECT_EQ(tasks->input, (std::vector<std::string>{"hello\n", "wo"}));

  // A frame announcing 10 bytes of which 6 have come waits for the rest.
  std::string partial = clientFrame("0123456789");
  handler.dataReceived(partial.substr(0, 3));
  handler.dataReceived(partial.substr(3, 8));
  EXPECT_EQ(tasks->input.size(), 2u);
  handler.dataReceived(partial.substr(11) + clientFrame(""));
  EXPECT_EQ(tasks->input.back(), "0123456789");
  EXPECT_EQ(tasks->inputEnds, 1);

  // After the end, frames are consumed and dropped.
  handler.dataReceived(clientFrame("late") + clientFrame(""));
  EXPECT_EQ(tasks->input.size(), 3u);
  EXPECT_EQ(tasks->inputEnds, 1);
  EXPECT_EQ(handler.currentState(), State::exec);
  handler.connectionClosed();
  EXPECT_EQ(tasks->inputEnds, 1);
  EXPECT_EQ(handler.currentState(), State::done);
}

TEST_F(HandlerFixture, ExecWithoutStandardInputDropsFrames) {
  handler.dataReceived(R"({"op":"exec","id":"c","argv":["ls"],"stdin":false})"s + "\n");
  handler.dataReceived(clientFrame("ignored") + clientFrame(""));
  ASSERT_EQ(tasks->execs.size(), 1u);
  EXPECT_FALSE(tasks->inputStreams[0]);
  EXPECT_EQ(handler.currentState(), State::exec);
}

TEST_F(HandlerFixture, ClosedConnectionEndsStandardInput) {
  handler.dataReceived(R"({"op":"exec","id":"c","argv":["cat"],"stdin":true})"s + "\n" +
                       clientFrame("abc").substr(0, 6));
  EXPECT_EQ(tasks->inputEnds, 0);
  handler.connectionClosed();
  EXPECT_EQ(tasks->inputEnds, 1);
  EXPECT_TRUE(tasks->input.empty());
  EXPECT_EQ(handler.currentState(), State::done);
  handler.dataReceived(clientFrame("after"));
  EXPECT_TRUE(tasks->input.empty());
}

TEST_F(HandlerFixture, ClientGoneBeforeLineFeedSendsNothing) {
  handler.dataReceived(R"({"op":"ping"})");
  handler.connectionClosed();
  EXPECT_EQ(handler.currentState(), State::done);
  EXPECT_TRUE(tasks->replies.empty());
  EXPECT_EQ(connection->sent, "");
}

// Lines and frames up to the limit pass; one byte more is refused as soon as it is known, before
// the rest of it would be held: a long line gets the malformed reply and the close, a long frame
// drops the client (its command's input ends, as when it goes away).
TEST(ConnectionLimits, TooLongLinesAndFrames) {
  const std::string execLine = R"({"op":"exec","id":"c","argv":["cat"],"stdin":true})"s + "\n";
  auto frameHeader = [](uint32_t length) {
    std::string header(5, '\0');
    for (int i = 0; i < 4; ++i)
      header[size_t(1 + i)] = char(length >> (24 - 8 * i));
    return header;
  };
  struct Case {
    std::string name;
    std::string bytes;
    bool replied;  // the malformed-request line was sent
    bool closed;   // the server closes the connection
    State state;
  };
  const std::string padded = R"({"op":"ping","x":")";
  const Case cases[] = {
      {"line at the limit",
       padded + std::string(largestRequestLine - padded.size() - 2, 'a') + "\"}\n", false, false,
       State::done},
      {"line one byte over",
       padded + std::string(largestRequestLine - padded.size() - 1, 'a') + "\"}\n", true, true,
       State::done},
      {"line over without a line feed", std::string(largestRequestLine + 1, 'a'), true, true,
       State::done},
      {"line under the limit, unfinished", std::string(largestRequestLine, 'a'), false, false,
       State::header},
      {"frame at the limit", execLine + frameHeader(largestClientFrame), false, false, State::exec},
      {"frame one byte over", execLine + frameHeader(largestClientFrame + 1), false, true,
       State::done},
      {"frame declaring 4 GiB", execLine + frameHeader(0xFFFFFFFFu), false, true, State::done},
  };
  for (const Case& c : cases) {
    auto tasks = std::make_shared<RecordingTasks>();
    auto connection = std::make_shared<RecordingConnection>();
    ConnectionHandler handler(tasks, connection);
    handler.dataReceived(c.bytes);
    EXPECT_EQ(handler.currentState(), c.state) << c.name;
    EXPECT_EQ(connection->closed, c.closed) << c.name;
    if (c.replied) {
      EXPECT_EQ(nlohmann::json::parse(connection->sent),
                nlohmann::json::parse(R"({"ok":false,"status":400,"error":"malformed request"})"))
          << c.name;
      EXPECT_TRUE(tasks->replies.empty() && tasks->execs.empty()) << c.name;
    } else {
      EXPECT_EQ(connection->sent, "") << c.name;
    }
    if (!tasks->execs.empty()) {
      EXPECT_EQ(tasks->inputEnds, c.closed ? 1 : 0) << c.name;
    }
  }
}

// A command that does not read: the handler takes frames until the input is full, then pauses
// (the server stops reading the client), and takes the rest once the command reads again.
TEST_F(HandlerFixture, FullStandardInputPausesUntilRead) {
  auto readers = std::make_shared<RecordingTasks>();
  readers->readInput = false;
  int roomSignals = 0;
  ConnectionHandler paused(readers, connection, [&] { ++roomSignals; });
  paused.dataReceived(R"({"op":"exec","id":"c","argv":["cat"],"stdin":true})"s + "\n");
  std::string sent;
  std::string block(200 * 1024, 'x');
  for (int i = 0; !paused.readPaused(); ++i) {
    block[0] = char('a' + i);
    sent += block;
    paused.dataReceived(clientFrame(block));
    ASSERT_LT(sent.size(), 4 * StandardInputStream::capacity);
  }
  paused.dataReceived(clientFrame(""));
  std::string received;
  bool ended = false;
  readContinuously(
      *readers->inputStreams[0], [&](std::string bytes) { received += bytes; },
      [&] { ended = true; });
  EXPECT_EQ(roomSignals, 1);
  EXPECT_FALSE(ended);  // the frames still waiting are taken on resuming
  paused.resumeInput();
  EXPECT_FALSE(paused.readPaused());
  EXPECT_TRUE(ended);
  EXPECT_EQ(received, sent);
}
