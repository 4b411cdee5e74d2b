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
  std::string line = R"({"op":"list","id":"abc"})";
  for (char c : line) {
    handler.dataReceived(std::string(1, c));
    EXPECT_EQ(handler.currentState(), State::header);
  }
  EXPECT_TRUE(tasks->replies.empty());
  handler.dataReceived("\n");
  ASSERT_EQ(tasks->replies.size(), 1u);
  EXPECT_EQ(tasks->replies[0].op, "list");
  EXPECT_EQ(tasks->replies[0].id, "abc");
  EXPECT_EQ(handler.currentState(), State::done);
  EXPECT_EQ(connection->sent, "");  // the reply is the task's to write
}

TEST_F(HandlerFixture, OnlyTheFirstOfTwoRequestsIsHandled) {
  handler.dataReceived("{\"op\":\"ping\"}\r\n{\"op\":\"list\"}\n");
  handler.dataReceived("{\"op\":\"stop\"}\n");
  ASSERT_EQ(tasks->replies.size(), 1u);
  EXPECT_EQ(tasks->replies[0].op, "ping");
}

TEST_F(HandlerFixture, UndecodableLinesGetMalformedAndClose) {
  for (std::string line : {"", "hello", R"({"id":"x"})", R"({"op":"ping","cpus":"2"})"}) {
    auto freshTasks = std::make_shared<RecordingTasks>();
    auto freshConnection = std::make_shared<RecordingConnection>();
    ConnectionHandler fresh(freshTasks, freshConnection);
    fresh.dataReceived(line + "\n" + R"({"op":"ping"})" + "\n");
    EXPECT_EQ(fresh.currentState(), State::done);
    EXPECT_TRUE(freshTasks->replies.empty() && freshTasks->execs.empty()) << line;
    EXPECT_TRUE(freshConnection->closed);
    ASSERT_TRUE(freshConnection->sent.ends_with("\n"));
    auto reply = nlohmann::json::parse(freshConnection->sent);
    EXPECT_EQ(reply,
              nlohmann::json::parse(R"({"ok":false,"status":400,"error":"malformed request"})"))
        << line;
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
